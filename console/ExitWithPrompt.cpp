#include "console/Console.h"

namespace {

// Stored with three spare zero bytes, so the length scan stays inside them.
alignas(4) const char PromptText[] = "Press any key to exit...\0\0\0";
alignas(4) const char LineBreakText[] = "\r\n\0\0\0";

}  // namespace

void ExitWithPrompt()
{
    ConsoleWrite(PromptText);
    WaitForKey();
    ConsoleWrite(LineBreakText);
    ExitProcess(0);
}

#include "console/Console.h"

void StartConsoleInput()
{
    // A look at console input, which takes nothing from it, is what starts
    // some consoles (Wine's, at a terminal) reading key presses at all; done
    // at the start, the reading runs while the report goes out, and the key
    // wait's flush then discards what was typed before the prompt.
    INPUT_RECORD record;
    DWORD events = 0;
    PeekConsoleInputA(GetStdHandle(STD_INPUT_HANDLE), &record, 1, &events);
}

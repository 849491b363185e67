#include "console/Console.h"

DWORD ConsoleWrite(const char* text)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD length = StringLength(text);

    // What printf still buffers goes out first, so the bytes keep the order
    // in which they were written, also when standard output is a file or pipe.
    fflush(nullptr);

    DWORD written = 0;
    WriteFile(output, text, length, &written, nullptr);
    return written;
}

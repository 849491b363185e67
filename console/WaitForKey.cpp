#include "console/Console.h"

int WaitForKey()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);

    // Discards key presses made before now. It fails when standard input is
    // no interactive console: then no key can ever come, so do not wait.
    if (!FlushConsoleInputBuffer(input))
        return 0;

    do {
        Sleep(1);
    } while (!_kbhit());
    return _getch();
}

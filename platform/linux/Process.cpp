#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/Terminal.h"
#include "platform/platform.h"

extern "C" void Sleep(DWORD dwMilliseconds)
{
    timespec remaining{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

extern "C" void ExitProcess(UINT uExitCode)
{
    std::fflush(nullptr);
    terminal::Restore();
    std::exit(static_cast<int>(uExitCode));
}

// POSIX streams have no text mode: bytes are written as they are.
extern "C" int _setmode(int, int)
{
    return _O_BINARY;
}

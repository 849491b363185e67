#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/Terminal.h"
#include "platform/platform.h"

namespace {

// While the key wait sleeps, it waits on the terminal itself this long, so
// that a key ends a sleep at once and waiting costs a few wake-ups a second
// rather than a thousand.
constexpr int KeyWaitMs = 250;

timespec After(DWORD milliseconds)
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += static_cast<time_t>(milliseconds / 1000);
    at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

}  // namespace

// Lasts at least the time asked for, as the platform's Sleep does; in key
// mode, up to KeyWaitMs longer unless a key comes first.
extern "C" void Sleep(DWORD dwMilliseconds)
{
    timespec end = After(dwMilliseconds);
    if (int terminal = terminal::KeyModeDescriptor(); terminal >= 0) {
        pollfd ready{terminal, POLLIN, 0};
        ::poll(&ready, 1, KeyWaitMs);
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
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

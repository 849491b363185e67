#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/console/KeyWaitTerminal.h"
#include "platform/platform.h"

namespace {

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

// Lasts at least the time asked for, as the platform's Sleep does. In key
// mode it lasts until the terminal has something to tell: a key, or that it
// has gone away (which the key wait then reads as the end of input). So the
// wait wakes for nothing else, and a key ends it at once. A signal (a stop
// and a continue, say) ends it early too: the key wait then looks and sleeps again.
extern "C" void Sleep(DWORD dwMilliseconds)
{
    timespec end = After(dwMilliseconds);
    if (int terminal = linux_platform::KeyWaitTerminal::Instance().Descriptor(); terminal >= 0) {
        pollfd ready{terminal, POLLIN, 0};
        ::poll(&ready, 1, -1);
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
}

extern "C" void ExitProcess(UINT uExitCode)
{
    std::fflush(nullptr);
    linux_platform::KeyWaitTerminal::Instance().Restore();
    std::exit(static_cast<int>(uExitCode));
}

// POSIX streams have no text mode: bytes are written as they are.
extern "C" int _setmode(int, int)
{
    return _O_BINARY;
}

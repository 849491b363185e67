// A system call retried while a signal interrupts it (EINTR). The query
// installs no handler of its own while it reads, so only a handler the
// caller installed without SA_RESTART, or a tracer, makes a call return it;
// every call that can is retried all the same.
#pragma once

#include <cerrno>

namespace linux_platform {

// `call` returns -1 (or another negative value) with errno set on failure.
template <typename Call>
auto RetryInterrupted(Call call)
{
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

// `call` returns `failed` (a null pointer, MAP_FAILED) with errno set.
template <typename Call, typename Result>
auto RetryInterrupted(Call call, Result failed)
{
    for (;;) {
        auto result = call();
        if (!(result == failed && errno == EINTR))
            return result;
    }
}

}  // namespace linux_platform

// No exception may cross a C library's frames (libmnl's callbacks, say):
// those frames may have no unwind tables (Debian's armhf libmnl has none),
// and an exception unwinding into them ends the process. A callback runs its
// body through the guard, which keeps what was thrown and answers the
// library's error instead; once the library has returned, the caller throws
// it again among its own frames.
#pragma once

#include <exception>
#include <utility>

namespace linux_platform {

class CallbackGuard {
public:
    // The body's answer, or `failed` when it threw.
    template <typename Body>
    int Run(Body body, int failed) noexcept
    {
        try {
            return body();
        } catch (...) {
            caught_ = std::current_exception();
            return failed;
        }
    }

    // Throws again what a callback threw, if anything.
    void RethrowCaught()
    {
        if (caught_)
            std::rethrow_exception(std::exchange(caught_, nullptr));
    }

private:
    std::exception_ptr caught_;
};

}  // namespace linux_platform

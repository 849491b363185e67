// Whether a forked child of the test program runs here. Natively it always
// does. Under qemu-user 7.2 on some hosts (an AMD EPYC under a 7.x kernel)
// it does not: an emulated aarch64 program's child never gets past fork()
// (it spins inside the C library with no further system call), and an
// armhf program's dies of SIGSEGV. A test that forks asks first, and an
// emulated run where children cannot run skips it rather than hang or fail.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace test_support {

inline bool ForkedChildrenRun()
{
    if (std::getenv("LISTADAPTERS_EMULATED") == nullptr)
        return true;
    static const bool run = [] {
        pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0)
            ::_exit(0);
        // Ten seconds: an emulated child starts in well under one.
        for (int tries = 0; tries < 100; ++tries) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child)
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            ::usleep(100000);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return false;
    }();
    return run;
}

}  // namespace test_support

// For a test that forks: skipped where its children cannot run.
#define SKIP_UNLESS_FORKED_CHILDREN_RUN()                                                                  \
    if (!test_support::ForkedChildrenRun())                                                                \
    GTEST_SKIP() << "a forked child does not run under this emulator on this host (qemu-user 7.2)"

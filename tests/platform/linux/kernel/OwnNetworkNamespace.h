// A test body run against the real kernel in a network namespace of its own:
// in a child process, which leaves the machine's namespace alone.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/ForkedChildren.h"

namespace fixtures {

// `body` returns whether it passed; what it prints says why not.
template <typename Body>
void InOwnNetworkNamespace(Body body)
{
    if (geteuid() != 0) {
        // CI runs as root: there a missing right is a failure, not a skip.
        if (std::getenv("CI") != nullptr)
            FAIL() << "needs root: it creates a network namespace, and CI runs as root";
        GTEST_SKIP() << "needs root: it creates a network namespace";
    }
    SKIP_UNLESS_FORKED_CHILDREN_RUN();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) {
            std::perror("unshare");
            _exit(2);
        }
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the lines above";
}

inline bool Ip(const std::string& arguments)
{
    return std::system(("ip " + arguments + " >/dev/null").c_str()) == 0;
}

}  // namespace fixtures

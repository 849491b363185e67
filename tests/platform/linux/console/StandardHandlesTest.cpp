// The standard descriptors as a parent may leave them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/console/StandardHandles.h"
#include "tests/support/ForkedChildren.h"

namespace {

// A forked child closes one of descriptors 0 to 2, calls PrepareStandardHandles, then opens a
// netlink socket and a file, and its exit status carries the verdict back. The parent alone
// asserts, so a failure is reported once, by the process that gtest runs.
bool IsDevNull(int fd)
{
    struct stat seen {}, null {};
    return fstat(fd, &seen) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(seen.st_mode) &&
           seen.st_rdev == null.st_rdev;
}

class ClosedStandardDescriptor : public testing::TestWithParam<int> {};

// In a child process, which may close its own standard descriptors.
TEST_P(ClosedStandardDescriptor, IsOpenedOnDevNullBeforeAnythingElseIsOpened)
{
    SKIP_UNLESS_FORKED_CHILDREN_RUN();
    int closed = GetParam();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(closed);
        linux_platform::PrepareStandardHandles();
        int socket = ::socket(AF_NETLINK, SOCK_RAW, 0);
        int file = open("/proc/self/status", O_RDONLY);
        // A new descriptor takes the lowest free number, so a gap left at `closed` would go to the
        // socket. _exit skips the exit handlers and stdio buffers that the child inherited.
        _exit(IsDevNull(closed) && socket > STDERR_FILENO && file > STDERR_FILENO ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "descriptor " << closed << " was left for a socket or file to take";
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStandardDescriptor, testing::Values(0, 1, 2));

}  // namespace

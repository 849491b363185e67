/*
 * Opens files read-only, retrying interrupted calls and reporting a final failure.
 */
#include "platform/linux/base/OpenToRead.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/linux/base/FailureReport.h"
#include "platform/linux/base/Interrupted.h"

namespace linux_platform {

int OpenToRead(const std::string& path)
{
    // O_NOCTTY keeps a terminal opened here from becoming the process's controlling one.
    int fd = RetryInterrupted(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0)
        ReportReadFailure("open", path, errno);
    return fd;
}

}  // namespace linux_platform

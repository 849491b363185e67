#include "platform/linux/base/FailureReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace linux_platform {

void ReportFailure(const char* what, int error)
{
    // Written whole with one write, from a fixed buffer: memory may be what ran out.
    static char last[256];
    char line[256];
    char reason[128];
    const char* text = strerror_r(error, reason, sizeof reason);
    int length = std::snprintf(line, sizeof line, "listadapters: %s: %s\n", what, text);
    if (length <= 0)
        return;
    std::size_t size = static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1;
    if (std::strcmp(line, last) == 0)
        return;
    std::memcpy(last, line, size + 1);
    int saved = errno;
    ssize_t written;
    do {
        written = ::write(STDERR_FILENO, line, size);
    } while (written < 0 && errno == EINTR);
    errno = saved;
}

void ReportReadFailure(const char* call, const std::string& path, int error)
{
    if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM)
        return;
    char what[160];
    std::snprintf(what, sizeof what, "%s %s", call, path.c_str());
    ReportFailure(what, error);
}

int OpenToRead(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ReportReadFailure("open", path, errno);
    return fd;
}

}  // namespace linux_platform

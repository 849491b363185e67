#include "platform/linux/base/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/base/FailureReport.h"
#include "platform/linux/base/Interrupted.h"
#include "platform/linux/base/OpenToRead.h"

namespace linux_platform {

// Lease files and the clock run past 2038; every build counts time in 64 bits.
static_assert(sizeof(time_t) == 8, "time_t must hold 64 bits (_TIME_BITS=64 on 32-bit machines)");
static_assert(sizeof(off_t) == 8, "off_t must hold 64 bits (_FILE_OFFSET_BITS=64 on 32-bit machines)");

std::optional<SmallFile> ReadSmallFile(const std::string& path)
{
    // Lease files of thousands of leases, and sysfs attributes, stay far below this.
    constexpr std::size_t Limit = 64 << 20;
    int fd = OpenToRead(path);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (RetryInterrupted([&] { return ::fstat(fd, &status); }) != 0) {
        ReportReadFailure("stat", path, errno);
        ::close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    SmallFile file;
    file.modified = status.st_mtime;
    std::string& contents = file.contents;
    // Read straight into the text, sized as the file says; what comes past
    // that (a sysfs attribute's size says 4096, a growing file more) is
    // taken in small pieces, so the text does not double for the one read
    // that finds the end.
    contents.resize(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), Limit));
    std::size_t used = 0;
    for (;;) {
        char more[512];
        bool inside = used < contents.size();
        ssize_t n = inside ? ::read(fd, contents.data() + used, contents.size() - used) : ::read(fd, more, sizeof more);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ReportReadFailure("read", path, errno);
            ::close(fd);
            return std::nullopt;
        }
        if (used + static_cast<std::size_t>(n) > Limit) {
            ReportReadFailure("read", path, EFBIG);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (!inside)
            contents.append(more, static_cast<std::size_t>(n));
        used += static_cast<std::size_t>(n);
    }
    contents.resize(used);
    ::close(fd);
    return file;
}

}  // namespace linux_platform

#include "platform/linux/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace linux_platform {

std::optional<SmallFile> ReadSmallFile(const std::string& path)
{
    // Lease files of thousands of leases, and sysfs attributes, stay far below this.
    constexpr std::size_t Limit = 64 << 20;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    SmallFile file;
    file.modified = status.st_mtime;
    std::string& contents = file.contents;
    contents.reserve(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), Limit));
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || contents.size() + static_cast<std::size_t>(n) > Limit) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        contents.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return file;
}

}  // namespace linux_platform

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
    // Read straight into the text, which grows when a file (a sysfs
    // attribute, whose size reads as 4096) holds more than its size said.
    std::size_t capacity = std::min<std::size_t>(static_cast<std::size_t>(status.st_size), Limit);
    contents.resize(std::max<std::size_t>(capacity, 64));
    std::size_t used = 0;
    for (;;) {
        if (used == contents.size()) {
            if (contents.size() >= Limit) {
                ::close(fd);
                return std::nullopt;
            }
            contents.resize(std::min(contents.size() * 2, Limit));
        }
        ssize_t n = ::read(fd, contents.data() + used, contents.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    contents.resize(used);
    ::close(fd);
    return file;
}

}  // namespace linux_platform

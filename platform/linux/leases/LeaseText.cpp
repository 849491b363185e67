#include "platform/linux/leases/LeaseText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace linux_platform {

std::optional<std::string> ReadSmallFile(const std::string& path)
{
    constexpr std::size_t Limit = 1 << 20;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string contents;
    char chunk[8192];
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
    return contents;
}

}  // namespace linux_platform

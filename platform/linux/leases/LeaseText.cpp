#include "platform/linux/leases/LeaseText.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace linux_platform {

std::optional<std::uint32_t> ParseIPv4(std::string_view text)
{
    char copy[INET_ADDRSTRLEN];
    if (text.empty() || text.size() >= sizeof copy)
        return std::nullopt;
    text.copy(copy, text.size());
    copy[text.size()] = '\0';
    in_addr address;
    if (inet_pton(AF_INET, copy, &address) != 1)
        return std::nullopt;
    return address.s_addr;
}

std::string DottedIPv4(std::uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN];
    in_addr address{networkOrder};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string CanonicalIPv4(std::string_view text)
{
    std::optional<std::uint32_t> address = ParseIPv4(text);
    return address ? DottedIPv4(*address) : std::string();
}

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

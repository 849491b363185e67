#include "platform/linux/base/Ipv4Text.h"

#include <arpa/inet.h>

namespace linux_platform {

std::optional<std::uint32_t> ParseIPv4(std::string_view text)
{
    char copy[INET_ADDRSTRLEN];
    // inet_pton needs a terminator, which a string_view may lack; at most 15 characters fit before
    // it, as in 255.255.255.255.
    if (text.empty() || text.size() >= sizeof copy)
        return std::nullopt;
    text.copy(copy, text.size());
    copy[text.size()] = '\0';
    in_addr address;
    if (inet_pton(AF_INET, copy, &address) != 1)
        return std::nullopt;
    return address.s_addr;
}

// Written digit by digit: a record holds several addresses, and the C
// library's inet_ntop formats each through sprintf, a quarter of a large
// report's own time.
std::string DottedIPv4(std::uint32_t networkOrder)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&networkOrder);
    char text[INET_ADDRSTRLEN];
    char* end = text;
    for (int i = 0; i < 4; ++i) {
        unsigned value = bytes[i];
        if (value >= 100)
            *end++ = static_cast<char>('0' + value / 100);
        if (value >= 10)
            *end++ = static_cast<char>('0' + value / 10 % 10);
        *end++ = static_cast<char>('0' + value % 10);
        if (i < 3)
            *end++ = '.';
    }
    return std::string(text, end);
}

}  // namespace linux_platform

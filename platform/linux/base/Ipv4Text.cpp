/*
 * Converts IPv4 addresses between dotted text and network-order integers through inet_pton and
 * inet_ntop.
 */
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

std::string DottedIPv4(std::uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN];
    in_addr address{networkOrder};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace linux_platform

// IPv4 addresses as dotted text, as the records and the lease files hold them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace linux_platform {

// The address in network byte order; nothing when the text is not one.
std::optional<std::uint32_t> ParseIPv4(std::string_view text);

// The address (network byte order) as dotted text.
std::string DottedIPv4(std::uint32_t networkOrder);

}  // namespace linux_platform

#include "platform/linux/leases/LeaseText.h"

#include <charconv>

namespace linux_platform {

std::optional<std::uint32_t> ParseSeconds(std::string_view text)
{
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

}  // namespace linux_platform

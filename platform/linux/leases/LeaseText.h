// Small helpers the lease readers share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/base/Ipv4Text.h"

namespace linux_platform {

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        visit(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

// A count of seconds, as lease files write lease times: decimal digits that
// fit 32 bits; nothing otherwise.
std::optional<std::uint32_t> ParseSeconds(std::string_view text);


}  // namespace linux_platform

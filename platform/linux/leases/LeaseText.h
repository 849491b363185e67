// The text helpers the lease readers share: lines, trimming, numbers and
// lists of addresses, each parsed one way for every reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Without the spaces and tabs at either end.
std::string_view Trimmed(std::string_view text);

// A count of seconds, as lease files write lease times: decimal digits that
// fit 32 bits; nothing otherwise.
std::optional<std::uint32_t> ParseSeconds(std::string_view text);

// Seconds since the epoch: decimal digits that fit 63 bits.
std::optional<std::int64_t> ParseEpochSeconds(std::string_view text);

// Exactly `digits` decimal digits within [low, high] (a field of a date).
std::optional<int> ParseDigits(std::string_view text, std::size_t digits, int low, int high);

// Appends the addresses of a list whose items any of `separators` parts
// ("10.236.1.5,10.236.1.6", "A B"), empty items passed over; false when an
// item is not an address.
bool AppendAddressList(std::string_view text, std::string_view separators, std::vector<std::uint32_t>& addresses);

}  // namespace linux_platform

/*
 * Parses the small texts that lease files are made of. The number parsers share ParseWhole and add
 * their own limits; they report failure as nullopt, AppendAddressList as false.
 */
#include "platform/linux/leases/LeaseText.h"

#include <charconv>


namespace linux_platform {
namespace {

// A whole text of decimal digits, as a number of the type asked for.
template <typename Number>
std::optional<Number> ParseWhole(std::string_view text)
{
    Number value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first byte that is no digit: "12x" gives 12 with `end` at
    // the x, which the end test refuses. Overflow comes back in `error`.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

}  // namespace

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint32_t> ParseSeconds(std::string_view text)
{
    return ParseWhole<std::uint32_t>(text);
}

std::optional<std::int64_t> ParseEpochSeconds(std::string_view text)
{
    std::optional<std::int64_t> value = ParseWhole<std::int64_t>(text);
    // from_chars accepts a minus sign for a signed type, so "-5" gets this far.
    if (value && *value < 0)
        return std::nullopt;
    return value;
}

std::optional<int> ParseDigits(std::string_view text, std::size_t digits, int low, int high)
{
    if (text.size() != digits)
        return std::nullopt;
    std::optional<int> value = ParseWhole<int>(text);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return value;
}

bool AppendAddressList(std::string_view text, std::string_view separators, std::vector<std::uint32_t>& addresses)
{
    while (!text.empty()) {
        std::size_t end = text.find_first_of(separators);
        std::string_view item = text.substr(0, end);
        // npos is tested before the 1 is added: npos + 1 is 0, which would start the same text
        // over without end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (item.empty())
            continue;
        std::optional<std::uint32_t> address = ParseIPv4(item);
        // Addresses before the bad item stay appended; a caller that wants all or nothing must
        // drop the list.
        if (!address)
            return false;
        addresses.push_back(*address);
    }
    return true;
}

}  // namespace linux_platform

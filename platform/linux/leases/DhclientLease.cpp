#include <cctype>
#include <functional>
#include <limits>
#include <vector>

#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseText.h"

namespace linux_platform {
namespace {

// Splits ISC lease text into words, quoted strings (without their quotes,
// their escapes left as written), braces and semicolons; comments run from
// '#' to the line's end.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    // False at the end, or at an unterminated quoted string.
    bool Next(std::string_view& token)
    {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '#') {
                std::size_t end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end;
            } else {
                break;
            }
        }
        if (pos_ >= text_.size())
            return false;
        char c = text_[pos_];
        if (c == '{' || c == '}' || c == ';') {
            token = text_.substr(pos_++, 1);
            return true;
        }
        if (c == '"') {
            // dhclient writes a quote or backslash inside a string as \" or
            // \\ (and other bytes as \NNN): an escaped quote ends nothing.
            std::size_t end = pos_ + 1;
            while (end < text_.size() && text_[end] != '"')
                end += text_[end] == '\\' ? 2 : 1;
            if (end >= text_.size())
                return false;
            token = text_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            return true;
        }
        std::size_t start = pos_;
        while (pos_ < text_.size()) {
            char d = text_[pos_];
            if (std::isspace(static_cast<unsigned char>(d)) || d == '{' || d == '}' || d == ';' || d == '"' || d == '#')
                break;
            ++pos_;
        }
        token = text_.substr(start, pos_ - start);
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// "W YYYY/MM/DD HH:MM:SS" in UTC, as dhclient writes its dates by default;
// each field in its range, or the date is not one.
std::optional<std::int64_t> ParseUtcDate(std::string_view date, std::string_view time)
{
    if (date.size() != 10 || date[4] != '/' || date[7] != '/' || time.size() != 8 || time[2] != ':' ||
        time[5] != ':')
        return std::nullopt;
    std::optional<int> year = ParseDigits(date.substr(0, 4), 4, 1970, 9999),
                       month = ParseDigits(date.substr(5, 2), 2, 1, 12), day = ParseDigits(date.substr(8, 2), 2, 1, 31),
                       hour = ParseDigits(time.substr(0, 2), 2, 0, 23), minute = ParseDigits(time.substr(3, 2), 2, 0, 59),
                       second = ParseDigits(time.substr(6, 2), 2, 0, 60);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // Days since 1970-01-01 of a date in the proleptic Gregorian calendar,
    // counted in 64 bits: a 32-bit time_t ends in 2038, long before leases do.
    std::int64_t y = *year - (*month <= 2 ? 1 : 0);
    std::int64_t era = y / 400;
    std::int64_t yearOfEra = y - era * 400;
    std::int64_t dayOfYear = (153 * (*month + (*month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    std::int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + std::int64_t{*hour} * 3600 + *minute * 60 + *second;
}

// A quoted string's text as dhclient meant it: \" and \\ for a quote and a
// backslash, \NNN for any byte in octal.
std::string Unescaped(std::string_view quoted)
{
    std::string text;
    text.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 1 == quoted.size()) {
            text += quoted[i];
            continue;
        }
        auto octal = [&](std::size_t at) { return at < quoted.size() && quoted[at] >= '0' && quoted[at] <= '7'; };
        if (octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            int value = (quoted[i + 1] - '0') * 64 + (quoted[i + 2] - '0') * 8 + (quoted[i + 3] - '0');
            text += static_cast<char>(value & 0xFF);
            i += 3;
        } else {
            text += quoted[++i];
        }
    }
    return text;
}

struct LeaseBlock {
    Lease lease;
    bool hasAddress = false;
};

// "10.236.1.5,10.236.1.6", as dhclient writes a list of addresses (spaces
// after the commas read too); nothing when any of them is not an address.
std::vector<std::uint32_t> AddressList(const std::vector<std::string_view>& words, std::size_t first)
{
    std::vector<std::uint32_t> addresses;
    for (std::size_t i = first; i < words.size(); ++i)
        if (!AppendAddressList(words[i], ",", addresses))
            return {};
    return addresses;
}

void TakeStatement(const std::vector<std::string_view>& words, LeaseBlock& block)
{
    Lease& lease = block.lease;
    if (words.size() == 2 && words[0] == "interface") {
        lease.interfaceName = Unescaped(words[1]);
    } else if (words.size() == 2 && words[0] == "fixed-address") {
        std::optional<std::uint32_t> address = ParseIPv4(words[1]);
        block.hasAddress = address.has_value();
        lease.address = address.value_or(0);
    } else if (words.size() == 3 && words[0] == "option" && words[1] == "dhcp-server-identifier") {
        lease.servers.dhcp = ParseIPv4(words[2]).value_or(0);
    } else if (words.size() >= 3 && words[0] == "option" && words[1] == "netbios-name-servers") {
        lease.servers.wins = AddressList(words, 2);
    } else if (words.size() == 3 && words[0] == "option" && words[1] == "dhcp-lease-time") {
        lease.leaseTime = ParseSeconds(words[2]);
    } else if (words.size() == 2 && words[0] == "expire" && words[1] == "never") {
        lease.saysNever = true;
    } else if (words.size() == 3 && words[0] == "expire" && words[1] == "epoch") {
        if (std::optional<std::uint32_t> seconds = ParseSeconds(words[2]))
            lease.expires = *seconds;
    } else if (words.size() == 4 && words[0] == "expire") {
        lease.expires = ParseUtcDate(words[2], words[3]);
    }
}

}  // namespace

void ReadDhclientLeases(std::string_view contents, const LeaseSink& take)
{
    Tokens tokens(contents);
    std::string_view token;
    // The words of the statement being read. No statement that is read has
    // more than a few; the words of any other are counted, not kept, so that
    // what a file holds outside them costs no memory.
    constexpr std::size_t MostWords = 8;
    std::vector<std::string_view> words;
    words.reserve(MostWords);
    std::size_t count = 0;
    auto clear = [&] {
        words.clear();
        count = 0;
    };
    int depth = 0;            // brace depth; 1 is inside a lease block
    bool inLease = false;
    LeaseBlock block;
    while (tokens.Next(token)) {
        if (token == "{") {
            if (depth == 0 && count == 1 && words[0] == "lease") {
                inLease = true;
                block = LeaseBlock{};
            }
            if (depth < std::numeric_limits<int>::max())
                ++depth;
            clear();
        } else if (token == "}") {
            if (depth == 0)
                return;  // malformed: nothing after this can be trusted
            if (--depth == 0 && inLease) {
                inLease = false;
                if (block.hasAddress)
                    take(block.lease);
            }
            clear();
        } else if (token == ";") {
            if (inLease && depth == 1 && count == words.size())
                TakeStatement(words, block);
            clear();
        } else {
            if (++count <= MostWords && (depth == 0 ? count == 1 : inLease && depth == 1))
                words.push_back(token);
        }
    }
    // A block still open at the end was cut off while being written.
}

}  // namespace linux_platform

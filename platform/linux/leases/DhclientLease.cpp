#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseText.h"

namespace linux_platform {
namespace {

// Splits ISC lease text into words, quoted strings (without their quotes),
// braces and semicolons; comments run from '#' to the line's end.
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
            std::size_t end = text_.find('"', pos_ + 1);
            if (end == std::string_view::npos)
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

// "W YYYY/MM/DD HH:MM:SS" in UTC, as dhclient writes its dates by default.
std::optional<std::int64_t> ParseUtcDate(std::string_view date, std::string_view time)
{
    int year, month, day, hour, minute, second;
    char slash1, slash2, colon1, colon2;
    std::string text = std::string(date) + " " + std::string(time);
    if (std::sscanf(text.c_str(), "%d%c%d%c%d %d%c%d%c%d", &year, &slash1, &month, &slash2, &day, &hour, &colon1,
                    &minute, &colon2, &second) != 10 ||
        slash1 != '/' || slash2 != '/' || colon1 != ':' || colon2 != ':')
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970)
        return std::nullopt;
    // Days since 1970-01-01 of a date in the proleptic Gregorian calendar,
    // counted in 64 bits: a 32-bit time_t ends in 2038, long before leases do.
    std::int64_t y = year - (month <= 2 ? 1 : 0);
    std::int64_t era = y / 400;
    std::int64_t yearOfEra = y - era * 400;
    std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    std::int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

struct LeaseBlock {
    Lease lease;
    bool hasAddress = false;
};

void TakeStatement(const std::vector<std::string_view>& words, LeaseBlock& block)
{
    Lease& lease = block.lease;
    if (words.size() == 2 && words[0] == "interface") {
        lease.interfaceName = std::string(words[1]);
    } else if (words.size() == 2 && words[0] == "fixed-address") {
        std::optional<std::uint32_t> address = ParseIPv4(words[1]);
        block.hasAddress = address.has_value();
        lease.address = address.value_or(0);
    } else if (words.size() == 3 && words[0] == "option" && words[1] == "dhcp-server-identifier") {
        lease.server = ParseIPv4(words[2]).value_or(0);
    } else if (words.size() == 3 && words[0] == "option" && words[1] == "dhcp-lease-time") {
        lease.leaseTime = ParseSeconds(words[2]);
        if (lease.leaseTime == InfiniteLeaseTime && !lease.expires)
            lease.neverExpires = true;
    } else if (words.size() == 2 && words[0] == "expire" && words[1] == "never") {
        lease.neverExpires = true;
    } else if (words.size() == 3 && words[0] == "expire" && words[1] == "epoch") {
        if (std::optional<std::uint32_t> seconds = ParseSeconds(words[2]))
            lease.expires = *seconds;
    } else if (words.size() == 4 && words[0] == "expire") {
        lease.expires = ParseUtcDate(words[2], words[3]);
    }
}

}  // namespace

std::vector<Lease> ReadDhclientLeases(std::string_view contents)
{
    std::vector<Lease> leases;
    Tokens tokens(contents);
    std::string_view token;
    std::vector<std::string_view> words;
    int depth = 0;            // brace depth; 1 is inside a lease block
    bool inLease = false;
    LeaseBlock block;
    while (tokens.Next(token)) {
        if (token == "{") {
            if (depth == 0 && words.size() == 1 && words[0] == "lease") {
                inLease = true;
                block = LeaseBlock{};
            }
            ++depth;
            words.clear();
        } else if (token == "}") {
            if (depth == 0)
                return leases;  // malformed: nothing after this can be trusted
            if (--depth == 0 && inLease) {
                inLease = false;
                if (block.hasAddress) {
                    // An explicit expiry date rules over a lease time.
                    if (block.lease.expires)
                        block.lease.neverExpires = false;
                    leases.push_back(std::move(block.lease));
                }
            }
            words.clear();
        } else if (token == ";") {
            if (inLease && depth == 1)
                TakeStatement(words, block);
            words.clear();
        } else {
            words.push_back(token);
        }
    }
    // A block still open at the end was cut off while being written.
    return leases;
}

}  // namespace linux_platform

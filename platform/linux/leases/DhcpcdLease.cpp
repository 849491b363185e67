#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseText.h"

namespace linux_platform {
namespace {

// The fixed part of a BOOTP message, then the DHCP magic cookie.
constexpr std::size_t YourAddressOffset = 16;
constexpr std::size_t MagicCookieOffset = 236;
constexpr std::size_t OptionsOffset = MagicCookieOffset + 4;
constexpr unsigned char MagicCookie[4] = {99, 130, 83, 99};

constexpr unsigned char PadOption = 0;
constexpr unsigned char EndOption = 255;
constexpr unsigned char ServerIdentifierOption = 54;
constexpr unsigned char LeaseTimeOption = 51;
constexpr unsigned char NetbiosNameServersOption = 44;

std::uint32_t Load32(const char* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::optional<Lease> ParseLease(std::string_view contents)
{
    if (contents.size() < OptionsOffset || std::memcmp(contents.data() + MagicCookieOffset, MagicCookie, sizeof MagicCookie) != 0)
        return std::nullopt;
    Lease lease;
    lease.address = Load32(contents.data() + YourAddressOffset);  // network byte order, as stored

    // An option longer than 255 bytes comes in copies that are joined in
    // their order (RFC 3396): each option read is the join of its copies.
    std::string server, leaseTime, wins;
    std::size_t pos = OptionsOffset;
    while (pos < contents.size()) {
        auto code = static_cast<unsigned char>(contents[pos]);
        if (code == PadOption) {
            ++pos;
            continue;
        }
        if (code == EndOption || pos + 1 >= contents.size())
            break;
        std::size_t length = static_cast<unsigned char>(contents[pos + 1]);
        if (pos + 2 + length > contents.size())
            break;
        std::string_view value = contents.substr(pos + 2, length);
        if (code == ServerIdentifierOption)
            server.append(value);
        else if (code == LeaseTimeOption)
            leaseTime.append(value);
        else if (code == NetbiosNameServersOption)
            wins.append(value);
        pos += 2 + length;
    }
    if (lease.address == 0)
        return std::nullopt;
    if (server.size() == 4)
        lease.servers.dhcp = Load32(server.data());
    if (leaseTime.size() == 4) {
        lease.leaseTime = ntohl(Load32(leaseTime.data()));
    }
    // Addresses of 4 bytes each; any other length is no such list.
    if (!wins.empty() && wins.size() % 4 == 0)
        for (std::size_t at = 0; at < wins.size(); at += 4)
            lease.servers.wins.push_back(Load32(wins.data() + at));
    return lease;
}

}  // namespace

void ReadDhcpcdLease(std::string_view contents, const LeaseSink& take)
{
    if (std::optional<Lease> lease = ParseLease(contents))
        take(*lease);
}

}  // namespace linux_platform

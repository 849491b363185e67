
/*
 * Reads systemd-networkd's KEY=value lines and hands the sink one lease, or none without a valid
 * ADDRESS.
 */
#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseText.h"

namespace linux_platform {
namespace {

std::optional<Lease> ParseLease(std::string_view contents)
{
    std::optional<std::uint32_t> address, server, lifetime;
    ForEachLine(contents, [&](std::string_view line) {
        // Lines are matched from their first byte, so SERVER_ADDRESS= does not pass for ADDRESS=.
        // A repeated key replaces the earlier value, even with nullopt.
        if (line.starts_with("ADDRESS="))
            address = ParseIPv4(line.substr(8));
        else if (line.starts_with("SERVER_ADDRESS="))
            server = ParseIPv4(line.substr(15));
        else if (line.starts_with("LIFETIME="))
            lifetime = ParseSeconds(line.substr(9));
    });
    if (!address)
        return std::nullopt;
    Lease lease;
    lease.address = *address;
    lease.servers.dhcp = server.value_or(0);
    // No end date is set, so EndOf counts this from the file's modification time.
    lease.leaseTime = lifetime;
    return lease;
}

}  // namespace

void ReadNetworkdLease(std::string_view contents, const LeaseSink& take)
{
    if (std::optional<Lease> lease = ParseLease(contents))
        take(*lease);
}

}  // namespace linux_platform

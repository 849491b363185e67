/*
 * Reads a NetworkManager key file and hands the sink at most one lease. ParseLease gathers the
 * known keys line by line and builds the lease only after the last line, so that order in the file
 * does not matter and one bad value can refuse the whole.
 */
#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseText.h"

namespace linux_platform {
namespace {

// "A B C": addresses between spaces, as NetworkManager lists an option's.
std::optional<std::vector<std::uint32_t>> ParseAddressList(std::string_view text)
{
    std::vector<std::uint32_t> addresses;
    // On a bad item the partly filled list is dropped.
    if (!AppendAddressList(text, " \t", addresses))
        return std::nullopt;
    return addresses;
}

std::optional<Lease> ParseLease(std::string_view contents)
{
    std::optional<std::uint32_t> address, server, leaseTime;
    std::optional<std::int64_t> expiry;
    std::optional<std::vector<std::uint32_t>> wins;
    bool inDhcp4 = false, malformed = false;
    ForEachLine(contents, [&](std::string_view line) {
        line = Trimmed(line);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            return;
        if (line.front() == '[') {
            // Another section's header turns reading off until "[dhcp4]" comes again.
            inDhcp4 = line == "[dhcp4]";
            return;
        }
        std::size_t equals = line.find('=');
        if (!inDhcp4 || equals == std::string_view::npos)
            return;
        std::string_view key = Trimmed(line.substr(0, equals)), value = Trimmed(line.substr(equals + 1));
        // A key given twice counts as written last, as the key file's reader takes it.
        auto take = [&](auto& slot, auto parsed) {
            slot = parsed;
            // This flag is not cleared: a bad value refuses the file even if a later line gives
            // the same key a good one.
            malformed |= !parsed;
        };
        if (key == "dhcp4.ip_address")
            take(address, ParseIPv4(value));
        else if (key == "dhcp4.dhcp_server_identifier")
            take(server, ParseIPv4(value));
        else if (key == "dhcp4.expiry")
            take(expiry, ParseEpochSeconds(value));
        else if (key == "dhcp4.dhcp_lease_time")
            take(leaseTime, ParseSeconds(value));
        else if (key == "dhcp4.netbios_name_servers")
            take(wins, ParseAddressList(value));
    });
    if (!address || malformed)
        return std::nullopt;
    Lease lease;
    lease.address = *address;
    // A missing server does not refuse the lease; it is passed on as 0.
    lease.servers.dhcp = server.value_or(0);
    if (wins)
        lease.servers.wins = std::move(*wins);
    // Both may be set: EndOf takes the expiry first and uses the lease time only without one.
    lease.leaseTime = leaseTime;
    lease.expires = expiry;
    return lease;
}

}  // namespace

void ReadNetworkManagerLease(std::string_view contents, const LeaseSink& take)
{
    if (std::optional<Lease> lease = ParseLease(contents))
        take(*lease);
}

}  // namespace linux_platform

#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseText.h"

namespace linux_platform {

std::string NetworkdLeaseServer(std::string_view contents, std::uint32_t address)
{
    std::string_view leased, server;
    ForEachLine(contents, [&](std::string_view line) {
        if (line.starts_with("ADDRESS="))
            leased = line.substr(8);
        else if (line.starts_with("SERVER_ADDRESS="))
            server = line.substr(15);
    });
    if (ParseIPv4(leased) != address)
        return {};
    return CanonicalIPv4(server);
}

}  // namespace linux_platform

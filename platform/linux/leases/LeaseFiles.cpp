/*
 * Finds the DHCP server for an address by trying lease files in three groups: systemd-networkd's,
 * dhclient's, then dhcpcd's. The first group that yields a server ends the search, and an empty
 * string means that none did. Within dhclient's group the last match wins; among dhcpcd's files
 * the first does.
 */
#include <dirent.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseText.h"

namespace linux_platform {
namespace {

// NetworkManager's dhclient plugin: dhclient-<connection>-<interface>.lease.
std::vector<std::string> NetworkManagerLeaseFiles(const std::string& folder, const std::string& interfaceName)
{
    std::vector<std::string> paths;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return paths;
    const std::string suffix = "-" + interfaceName + ".lease";
    while (const dirent* entry = ::readdir(directory)) {
        // A view into the entry, good only until the next readdir; the path is therefore copied
        // out at once.
        std::string_view name = entry->d_name;
        // 9 is the length of "dhclient-". The size test keeps the prefix and suffix from sharing
        // one dash: for eth0, "dhclient-eth0.lease" has 19 bytes, not more than 11 + 9, and is
        // passed over.
        if (name.starts_with("dhclient-") && name.size() > suffix.size() + 9 && name.ends_with(suffix))
            paths.push_back(folder + "/" + std::string(name));
    }
    ::closedir(directory);
    // readdir promises no order, and the caller lets a later file win: sorting keeps the choice
    // the same from run to run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

std::string FindDhcpServer(const std::string& interfaceName, std::uint32_t interfaceIndex, std::uint32_t address)
{
    if (std::optional<std::string> lease = ReadSmallFile("/run/systemd/netif/leases/" + std::to_string(interfaceIndex)))
        if (std::string server = NetworkdLeaseServer(*lease, address); !server.empty())
            return server;

    std::vector<std::string> dhclientFiles = {
        "/var/lib/dhcp/dhclient.leases",
        "/var/lib/dhcp/dhclient." + interfaceName + ".leases",
        "/var/lib/dhclient/dhclient.leases",
        "/var/lib/dhclient/dhclient-" + interfaceName + ".leases",
    };
    for (std::string& path : NetworkManagerLeaseFiles("/var/lib/NetworkManager", interfaceName))
        dhclientFiles.push_back(std::move(path));
    std::string found;
    // No early return here: a match in a later path replaces `found`, so the order of
    // `dhclientFiles` decides the result.
    for (const std::string& path : dhclientFiles)
        if (std::optional<std::string> leases = ReadSmallFile(path))
            if (std::string server = DhclientLeaseServer(*leases, interfaceName, address); !server.empty())
                found = server;  // the later file, the newer client
    if (!found.empty())
        return found;

    for (const std::string& path : {"/var/lib/dhcpcd/" + interfaceName + ".lease",
                                    "/var/lib/dhcpcd/dhcpcd-" + interfaceName + ".lease",
                                    "/var/lib/dhcpcd5/dhcpcd-" + interfaceName + ".lease",
                                    "/var/db/dhcpcd/" + interfaceName + ".lease"})
        if (std::optional<std::string> lease = ReadSmallFile(path))
            if (std::string server = DhcpcdLeaseServer(*lease, address); !server.empty())
                return server;
    return {};
}

}  // namespace linux_platform

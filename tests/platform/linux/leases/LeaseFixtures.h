// Lease records as each DHCP client writes them, built for tests.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace lease_fixtures {

inline std::string NetworkdLease(const char* address, const char* server, const char* lifetime)
{
    std::string text = "# This is private data. Do not parse.\nADDRESS=" + std::string(address) +
                       "\nNETMASK=255.255.255.0\nSERVER_ADDRESS=" + server + "\n";
    if (lifetime != nullptr)
        text += "LIFETIME=" + std::string(lifetime) + "\n";
    return text;
}

// NetworkManager's device state file as it keeps what its own DHCP client
// got: a [device] section, then [dhcp4] with the keys given (name=value
// lines, each "dhcp4." prefixed), then [dhcp6] with keys that look alike.
inline std::string NetworkManagerDevice(const std::vector<std::pair<const char*, std::string>>& dhcp4)
{
    std::string text = "# NetworkManager runtime state\n[device]\nmanaged=true\n"
                       "connection-uuid=0b8a8f2c-11aa-4c1e-9d3f-5d7e1f2a3b4c\nnm-owned=false\n\n[dhcp4]\n";
    for (const auto& [key, value] : dhcp4)
        text += std::string("dhcp4.") + key + "=" + value + "\n";
    return text + "\n[dhcp6]\ndhcp4.ip_address=198.51.100.9\ndhcp6.ip6_address=2001:db8::9\n";
}

// The keys NetworkManager writes for a lease of `address` from `server`,
// ending at `expiry`, with option 44 where `wins` is given.
inline std::string NetworkManagerLease(const char* address, const char* server, std::int64_t expiry,
                                       const char* wins = nullptr)
{
    std::vector<std::pair<const char*, std::string>> keys = {
        {"broadcast_address", "192.0.2.255"}, {"dhcp_lease_time", "600"},
        {"dhcp_server_identifier", server}, {"expiry", std::to_string(expiry)},
        {"ip_address", address}, {"subnet_mask", "255.255.255.0"}};
    if (wins != nullptr)
        keys.push_back({"netbios_name_servers", wins});
    return NetworkManagerDevice(keys);
}

// A dhclient lease block; `expire` as dhclient writes it ("4 2026/12/24 11:00:00",
// "epoch 1766574000", "never"), or none.
inline std::string DhclientBlock(const char* interfaceName, const char* address, const char* server,
                                 const char* expire, const char* winsServers = nullptr)
{
    std::string text = "lease {\n";
    if (interfaceName != nullptr)
        text += "  interface \"" + std::string(interfaceName) + "\";\n";
    text += "  fixed-address " + std::string(address) + ";\n";
    text += "  option dhcp-server-identifier " + std::string(server) + ";\n";
    if (winsServers != nullptr)
        text += "  option netbios-name-servers " + std::string(winsServers) + ";\n";
    if (expire != nullptr)
        text += "  expire " + std::string(expire) + ";\n";
    return text + "}\n";
}

// A stored DHCP reply as dhcpcd keeps it: BOOTP header, cookie, options 53,
// 54 (server), 51 (lease time) and 44 (WINS servers) when given, then any
// further options as their bytes.
inline std::string DhcpReply(const char* yourAddress, const char* server, std::optional<std::uint32_t> leaseTime,
                             const std::vector<const char*>& winsServers = {}, const std::string& options = "")
{
    std::string reply(240, '\0');
    reply[0] = 2;  // BOOTREPLY
    in_addr yiaddr{};
    inet_pton(AF_INET, yourAddress, &yiaddr);
    std::memcpy(&reply[16], &yiaddr, 4);
    const unsigned char cookie[4] = {99, 130, 83, 99};
    std::memcpy(&reply[236], cookie, 4);
    reply += std::string("\x35\x01\x05\x00\x00", 5);
    if (server != nullptr) {
        in_addr s{};
        inet_pton(AF_INET, server, &s);
        reply += std::string("\x36\x04", 2) + std::string(reinterpret_cast<const char*>(&s), 4);
    }
    if (leaseTime) {
        std::uint32_t seconds = htonl(*leaseTime);
        reply += std::string("\x33\x04", 2) + std::string(reinterpret_cast<const char*>(&seconds), 4);
    }
    if (!winsServers.empty()) {
        reply += static_cast<char>(44);
        reply += static_cast<char>(4 * winsServers.size());
        for (const char* wins : winsServers) {
            in_addr w{};
            inet_pton(AF_INET, wins, &w);
            reply += std::string(reinterpret_cast<const char*>(&w), 4);
        }
    }
    return reply + options + "\xFF";
}

}  // namespace lease_fixtures

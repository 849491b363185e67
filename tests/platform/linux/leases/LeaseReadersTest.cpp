#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/linux/leases/DhcpLeases.h"
#include "tests/platform/linux/adapters/NetlinkFixtures.h"

namespace {

using namespace linux_platform;
using fixtures::IPv4;

const std::uint32_t Leased = IPv4("192.0.2.50");

const char NetworkdGood[] =
    "# This is private data. Do not parse.\n"
    "ADDRESS=192.0.2.50\n"
    "NETMASK=255.255.255.0\n"
    "ROUTER=192.0.2.1\n"
    "SERVER_ADDRESS=192.0.2.53\n"
    "LIFETIME=3600\n";

const char DhclientGood[] =
    "default-duid \"\\000\\001\";\n"
    "lease {\n"
    "  interface \"eth0\";\n"
    "  fixed-address 192.0.2.50;\n"
    "  option subnet-mask 255.255.255.0;\n"
    "  option dhcp-server-identifier 192.0.2.9;\n"
    "  renew 4 2026/12/24 10:00:00;\n"
    "}\n"
    "lease {\n"
    "  interface \"eth1\";\n"
    "  fixed-address 192.0.2.50;\n"
    "  option dhcp-server-identifier 198.51.100.1;\n"
    "}\n"
    "lease {\n"
    "  interface \"eth0\";\n"
    "  fixed-address 192.0.2.50;\n"
    "  option domain-name \"example.test; with { braces }\";\n"
    "  option dhcp-server-identifier 192.0.2.53;\n"
    "}\n";

std::string DhcpReply(const char* yourAddress, const std::string& options)
{
    std::string reply(240, '\0');
    reply[0] = 2;  // BOOTREPLY
    std::uint32_t yiaddr = IPv4(yourAddress);
    std::memcpy(&reply[16], &yiaddr, 4);
    const unsigned char cookie[4] = {99, 130, 83, 99};
    std::memcpy(&reply[236], cookie, 4);
    return reply + options;
}

const std::string ServerOption54("\x36\x04\xC0\x00\x02\x35", 6);  // 192.0.2.53
const std::string DhcpcdGood = DhcpReply("192.0.2.50", std::string("\x35\x01\x05", 3) + "\x00\x00" + ServerOption54 + "\xFF");

struct LeaseCase {
    const char* name;
    std::string (*read)(const std::string& contents);
    std::string contents;
    const char* server;
};

std::string ReadNetworkd(const std::string& c) { return NetworkdLeaseServer(c, Leased); }
std::string ReadDhclient(const std::string& c) { return DhclientLeaseServer(c, "eth0", Leased); }
std::string ReadDhcpcd(const std::string& c) { return DhcpcdLeaseServer(c, Leased); }

class LeaseReader : public testing::TestWithParam<LeaseCase> {};

TEST_P(LeaseReader, NamesTheServerOnlyForAGoodLeaseOfTheAddress)
{
    EXPECT_EQ(GetParam().read(GetParam().contents), GetParam().server);
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LeaseReader,
    testing::Values(
        LeaseCase{"NetworkdGood", ReadNetworkd, NetworkdGood, "192.0.2.53"},
        LeaseCase{"NetworkdStale", ReadNetworkd, Replace(NetworkdGood, "ADDRESS=192.0.2.50", "ADDRESS=192.0.2.77"), ""},
        LeaseCase{"NetworkdMissing", ReadNetworkd, "", ""},
        LeaseCase{"NetworkdMalformed", ReadNetworkd, Replace(NetworkdGood, "SERVER_ADDRESS=192.0.2.53", "SERVER_ADDRESS=192.0.2.533"), ""},
        LeaseCase{"DhclientLastMatchingBlockWins", ReadDhclient, DhclientGood, "192.0.2.53"},
        LeaseCase{"DhclientStale", ReadDhclient, Replace(Replace(DhclientGood, "fixed-address 192.0.2.50;\n  option domain", "fixed-address 192.0.2.77;\n  option domain"), "fixed-address 192.0.2.50;\n  option subnet", "fixed-address 192.0.2.78;\n  option subnet"), ""},
        LeaseCase{"DhclientMissing", ReadDhclient, "", ""},
        LeaseCase{"DhclientUnclosedBlock", ReadDhclient, "lease {\n  interface \"eth0\";\n  fixed-address 192.0.2.50;\n  option dhcp-server-identifier 192.0.2.53;\n", ""},
        LeaseCase{"DhclientUnterminatedQuote", ReadDhclient, "lease {\n  interface \"eth0;\n  fixed-address 192.0.2.50;\n  option dhcp-server-identifier 192.0.2.53;\n}\n", ""},
        LeaseCase{"DhcpcdGood", ReadDhcpcd, DhcpcdGood, "192.0.2.53"},
        LeaseCase{"DhcpcdStale", ReadDhcpcd, DhcpReply("192.0.2.77", ServerOption54 + "\xFF"), ""},
        LeaseCase{"DhcpcdMissing", ReadDhcpcd, "", ""},
        LeaseCase{"DhcpcdOptionRunsPastTheEnd", ReadDhcpcd, DhcpReply("192.0.2.50", std::string("\x36\x04\xC0\x00", 4)), ""},
        LeaseCase{"DhcpcdNoCookie", ReadDhcpcd, Replace(DhcpcdGood, std::string("\x63\x82\x53\x63", 4), std::string(4, '\0')), ""}),
    [](const testing::TestParamInfo<LeaseCase>& info) { return std::string(info.param.name); });

}  // namespace

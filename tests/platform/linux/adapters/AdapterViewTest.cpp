// From kernel dump messages to the records laid into a caller's buffer:
// the adapters joined, their views filled and laid.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/base/Ipv4Text.h"
#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/adapters/RecordLayout.h"
#include "platform/linux/kernel/DumpAnswer.h"
#include "platform/linux/kernel/MessageDecoders.h"
#include "tests/platform/linux/kernel/NetlinkFixtures.h"

namespace {

using namespace linux_platform;
using fixtures::AddressMessage;
using fixtures::DefaultRouteMessage;
using fixtures::LinkMessage;
using fixtures::LinkFields;

class Translation : public testing::Test {
protected:
    void Link(const LinkFields& fields) { ReadLinkMessage(LinkMessage(fields).get(), snapshot); }
    void Address(int index, const char* address, unsigned prefix, std::uint32_t valid = 0xFFFFFFFFu)
    {
        ReadAddressMessage(AddressMessage(index, address, prefix, valid).get(), snapshot);
    }
    void Route(int oif, const char* gateway, std::uint32_t metric, std::uint32_t table = RT_TABLE_MAIN)
    {
        ReadRouteMessage(DefaultRouteMessage(oif, gateway, metric, table).get(), snapshot);
    }

    // Lays the records into a buffer of exactly the size asked for.
    const IP_ADAPTER_INFO* Lay()
    {
        adapters = JoinSnapshot(snapshot);
        size = RequiredSize(adapters);
        buffer = std::make_unique<unsigned char[]>(size);
        std::memset(buffer.get(), 0xA5, size);
        RecordWriter records(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), adapters.size());
        for (const Adapter& adapter : adapters)
            records.Lay(ViewOf(adapter, facts));
        return reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.get());
    }

    // Every entry of a list, its head first.
    static std::vector<std::string> Entries(const IP_ADDR_STRING& head, bool masks = false)
    {
        std::vector<std::string> texts;
        for (const IP_ADDR_STRING* e = &head; e != nullptr; e = e->Next)
            texts.push_back(masks ? std::string(e->IpAddress.String) + "/" + e->IpMask.String
                                  : std::string(e->IpAddress.String));
        return texts;
    }

    bool InsideBuffer(const void* p) const
    {
        auto* byte = static_cast<const unsigned char*>(p);
        return byte >= buffer.get() && byte + sizeof(IP_ADDR_STRING) <= buffer.get() + size;
    }

    KernelSnapshot snapshot;
    std::vector<Adapter> adapters;
    std::size_t size = 0;
    std::unique_ptr<unsigned char[]> buffer;
    // The machine's facts, from the maps below; lookups are recorded.
    class TestFacts {
    public:
        explicit TestFacts(Translation& test) : test_(test) {}
        std::string HardwareName(const linux_platform::Link& link)
        {
            test_.hardwareLookups.push_back(link.name);
            auto found = test_.hardwareNames.find(link.name);
            return found == test_.hardwareNames.end() ? std::string() : found->second;
        }
        std::string DriverName(const linux_platform::Link& link)
        {
            test_.driverLookups.push_back(link.name);
            auto found = test_.driverNames.find(link.name);
            if (found != test_.driverNames.end())
                return found->second;
            return std::string("e1000e");
        }
        bool IsWireless(const linux_platform::Link& link) { return link.name == "wlan0"; }
        std::optional<LeaseServers> CurrentLease(const linux_platform::Link& link, std::uint32_t address)
        {
            auto found = test_.currentLeases.find(link.name + " " + DottedIPv4(address));
            if (found == test_.currentLeases.end())
                return std::nullopt;
            // "SERVER [WINS ...]"
            std::istringstream words(found->second);
            std::string word;
            LeaseServers servers;
            words >> word;
            servers.dhcp = fixtures::IPv4(word.c_str());
            while (words >> word)
                servers.wins.push_back(fixtures::IPv4(word.c_str()));
            return servers;
        }

    private:
        Translation& test_;
    };

    std::vector<std::string> driverLookups;
    TestFacts facts{*this};
    std::vector<std::string> hardwareLookups;
    std::map<std::string, std::string> hardwareNames;  // interface -> hardware name
    std::map<std::string, std::string> driverNames;    // interface -> driver, else e1000e
    // "INTERFACE ADDRESS" -> the servers of the current lease that holds it:
    // its DHCP server, then its WINS servers.
    std::map<std::string, std::string> currentLeases;
};

TEST_F(Translation, ListsEveryLinkButLoopbackInIndexOrder)
{
    Link({.index = 7, .name = "b"});
    Link({.index = 1, .name = "lo", .address = {0, 0, 0, 0, 0, 0}, .type = ARPHRD_LOOPBACK,
          .flags = IFF_UP | IFF_LOOPBACK, .kind = ""});
    Link({.index = 3, .name = "a"});
    const IP_ADAPTER_INFO* first = Lay();

    ASSERT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO));
    EXPECT_STREQ(first->AdapterName, "a");
    EXPECT_EQ(first->Index, 3u);
    ASSERT_NE(first->Next, nullptr);
    EXPECT_STREQ(first->Next->AdapterName, "b");
    EXPECT_EQ(first->Next->Next, nullptr);
    EXPECT_EQ(first->ComboIndex, 0u);
    EXPECT_EQ(first->HaveWins, 0);
}

TEST_F(Translation, SecondaryAddressesFollowThePrimaryInsideTheBuffer)
{
    Link({.index = 2, .name = "eth0"});
    Address(2, "10.1.0.5", 24);
    Address(2, "10.1.0.6", 24);
    Address(2, "172.16.9.1", 12);
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_EQ(size, sizeof(IP_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING));
    EXPECT_EQ(Entries(record->IpAddressList, true),
              (std::vector<std::string>{"10.1.0.5/255.255.255.0", "10.1.0.6/255.255.255.0",
                                        "172.16.9.1/255.240.0.0"}));
    for (const IP_ADDR_STRING* e = record->IpAddressList.Next; e != nullptr; e = e->Next)
        EXPECT_TRUE(InsideBuffer(e));
    EXPECT_EQ(record->DhcpEnabled, 0u);
}

TEST_F(Translation, NoAddressAndNoGatewayReadAsZeros)
{
    Link({.index = 2, .name = "tun0", .address = {}, .type = ARPHRD_NONE, .kind = "tun"});
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_EQ(record->AddressLength, 0u);
    EXPECT_EQ(std::vector<BYTE>(record->Address, record->Address + 8), std::vector<BYTE>(8, 0));
    EXPECT_EQ(Entries(record->IpAddressList, true), std::vector<std::string>{"0.0.0.0/0.0.0.0"});
    EXPECT_EQ(Entries(record->GatewayList), std::vector<std::string>{"0.0.0.0"});
    EXPECT_EQ(record->Type, 1u);
    EXPECT_STREQ(record->Description, "tun");
}

TEST_F(Translation, SeveralDefaultRoutesLowestMetricFirst)
{
    Link({.index = 2, .name = "eth0"});
    Link({.index = 3, .name = "eth1"});
    Route(2, "10.1.0.1", 600);
    Route(2, "10.1.0.2", 100);
    Route(3, "10.2.0.1", 0);
    Route(2, "10.1.0.3", 100);
    Route(2, "10.9.0.1", 1, 100);  // another table
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_EQ(Entries(record->GatewayList), (std::vector<std::string>{"10.1.0.2", "10.1.0.3", "10.1.0.1"}));
    EXPECT_EQ(Entries(record->Next->GatewayList), std::vector<std::string>{"10.2.0.1"});
    EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING));
}

// Policy routing: the tables the rules look up, in the rules' order; within
// a table the lowest metric first; a gateway reached twice is listed once.
TEST_F(Translation, GatewaysFollowTheRulesOrderOfTablesEachOnce)
{
    Link({.index = 2, .name = "eth0"});
    Link({.index = 3, .name = "eth1"});
    snapshot.rulesRead = true;
    for (auto [priority, table] : {std::pair{0u, 255u}, {100u, 200u}, {32766u, 254u}, {32767u, 253u}, {40000u, 100u}})
        ReadRuleMessage(fixtures::RuleMessage(priority, table).get(), snapshot);
    Route(2, "10.1.0.1", 10);            // main
    Route(2, "10.1.0.9", 50, 200);       // a rule's table, before main
    Route(2, "10.1.0.8", 5, 200);
    Route(2, "10.1.0.1", 1, 100);        // the same gateway again, in a later table
    Route(2, "10.1.0.7", 1, 300);        // a table no rule looks up
    Route(3, "10.2.0.1", 0, 100);        // only a rule's table reaches eth1
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_EQ(Entries(record->GatewayList), (std::vector<std::string>{"10.1.0.8", "10.1.0.9", "10.1.0.1"}));
    EXPECT_EQ(Entries(record->Next->GatewayList), std::vector<std::string>{"10.2.0.1"});
    EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING));
}

TEST_F(Translation, RoutesThroughNexthopObjectsTakeTheirLinksAndGateways)
{
    Link({.index = 2, .name = "nha"});
    Link({.index = 3, .name = "nhb"});
    ReadRouteMessage(fixtures::NexthopRouteMessage(10, 100).get(), snapshot);
    ReadRouteMessage(fixtures::NexthopRouteMessage(30, 50).get(), snapshot);
    ReadRouteMessage(fixtures::NexthopRouteMessage(99, 1).get(), snapshot);  // no such nexthop
    ASSERT_TRUE(ReportRouteNeeds.needsNexthops(snapshot));
    ReadNexthopMessage(fixtures::NexthopMessage(10, 2, "198.51.100.1").get(), snapshot);
    ReadNexthopMessage(fixtures::NexthopMessage(11, 3, "198.51.101.1").get(), snapshot);
    ReadNexthopMessage(fixtures::NexthopMessage(12, 2, "198.51.100.2").get(), snapshot);
    ReadNexthopMessage(fixtures::NexthopMessage(13, 3, nullptr).get(), snapshot);  // no gateway
    ReadNexthopMessage(fixtures::NexthopGroupMessage(30, {12, 11, 13}).get(), snapshot);
    const IP_ADAPTER_INFO* record = Lay();

    // The group's members in its order, at the group route's lower metric.
    EXPECT_EQ(Entries(record->GatewayList), (std::vector<std::string>{"198.51.100.2", "198.51.100.1"}));
    EXPECT_EQ(Entries(record->Next->GatewayList), std::vector<std::string>{"198.51.101.1"});
}

// The kernel's compatibility mode (its default) names the nexthop object and
// spells out its paths in the route too; each path counts once, from the
// object where it is known, from the route where its dump was refused.
TEST_F(Translation, CompatibilityModeRoutesCountEachPathOnce)
{
    struct Case {
        const char* what;
        bool nexthopsKnown;
        std::vector<std::string> nha, nhb;
    };
    const Case cases[] = {
        {"objects known", true, {"198.51.100.3", "198.51.100.1"}, {"198.51.101.1"}},
        {"nexthop dump refused", false, {"198.51.100.3", "198.51.100.1"}, {"198.51.101.1"}},
    };
    for (const Case& c : cases) {
        snapshot = {};
        Link({.index = 2, .name = "nha"});
        Link({.index = 3, .name = "nhb"});
        ReadRouteMessage(fixtures::CompatNexthopRouteMessage(20, 50, {{2, "198.51.100.3"}, {3, "198.51.101.1"}}).get(),
                         snapshot);
        ReadRouteMessage(fixtures::CompatNexthopRouteMessage(10, 100, {{2, "198.51.100.1"}}).get(), snapshot);
        if (c.nexthopsKnown) {
            ReadNexthopMessage(fixtures::NexthopMessage(10, 2, "198.51.100.1").get(), snapshot);
            ReadNexthopMessage(fixtures::NexthopMessage(11, 3, "198.51.101.1").get(), snapshot);
            ReadNexthopMessage(fixtures::NexthopMessage(12, 2, "198.51.100.3").get(), snapshot);
            ReadNexthopMessage(fixtures::NexthopGroupMessage(20, {12, 11}).get(), snapshot);
        }
        const IP_ADAPTER_INFO* record = Lay();

        EXPECT_EQ(Entries(record->GatewayList), c.nha) << c.what;
        EXPECT_EQ(Entries(record->Next->GatewayList), c.nhb) << c.what;
        EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO) + 1 * sizeof(IP_ADDR_STRING)) << c.what;
        // Listing a gateway once would hide a path joined twice; a group of
        // n members spelt out would be joined n + 1 times.
        ASSERT_EQ(adapters.size(), 2u) << c.what;
        EXPECT_EQ(adapters[0].paths.size(), 2u) << c.what;
        EXPECT_EQ(adapters[1].paths.size(), 1u) << c.what;
    }
}

TEST_F(Translation, LongAliasIsCutWithoutSplittingACharacter)
{
    // 130 ASCII bytes, then a 3-byte character that would straddle the field's end.
    std::string alias = std::string(130, 'x') + "\xE2\x82\xAC" + "tail";
    Link({.index = 2, .name = "br0", .alias = alias, .kind = "bridge"});
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_EQ(std::string(record->Description), std::string(130, 'x'));
}

TEST_F(Translation, LongHardwareAddressKeepsItsFirstEightBytes)
{
    std::vector<std::uint8_t> infiniband(20);
    for (std::size_t i = 0; i < infiniband.size(); ++i)
        infiniband[i] = static_cast<std::uint8_t>(0x10 + i);
    Link({.index = 2, .name = "ib0", .address = infiniband, .type = ARPHRD_INFINIBAND, .kind = ""});
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_EQ(record->AddressLength, 8u);
    EXPECT_EQ(std::vector<BYTE>(record->Address, record->Address + 8),
              std::vector<BYTE>(infiniband.begin(), infiniband.begin() + 8));
    EXPECT_EQ(record->Type, 199u);
}

// A tun device in tap mode is a tap, as ip -d link says: by the type the
// kernel gives, else by its Ethernet frames.
TEST_F(Translation, TapsAreToldFromTuns)
{
    Link({.index = 2, .name = "tap0", .kind = "tun", .tunType = 2});
    Link({.index = 3, .name = "tun0", .address = {}, .type = 65534, .kind = "tun", .tunType = 1});
    Link({.index = 4, .name = "tap1", .kind = "tun"});
    Link({.index = 5, .name = "tun1", .address = {}, .type = 65534, .kind = "tun"});
    const IP_ADAPTER_INFO* record = Lay();

    std::vector<std::string> descriptions;
    for (; record != nullptr; record = record->Next)
        descriptions.push_back(record->Description);
    EXPECT_EQ(descriptions, (std::vector<std::string>{"tap", "tun", "tap", "tun"}));
}

TEST_F(Translation, DescriptionIsAliasElseKindElseDriver)
{
    Link({.index = 2, .name = "br0", .alias = "uplink bridge", .kind = "bridge"});
    Link({.index = 3, .name = "vx0", .kind = "vxlan"});
    Link({.index = 4, .name = "enp3s0", .kind = ""});
    Link({.index = 5, .name = "wlan0", .kind = ""});
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_STREQ(record->Description, "uplink bridge");
    EXPECT_STREQ(record->Next->Description, "vxlan");
    EXPECT_STREQ(record->Next->Next->Description, "e1000e");
    EXPECT_EQ(record->Next->Next->Type, 6u);
    EXPECT_EQ(record->Next->Next->Next->Type, 71u);
    EXPECT_EQ(driverLookups, (std::vector<std::string>{"enp3s0", "wlan0"}));
}

TEST_F(Translation, DescriptionFromAliasKindHardwareDriverOrName)
{
    struct Case {
        std::string name, alias, kind, hardware, driver;
        std::string description;
    };
    const std::string Long(140, 'x');
    const Case cases[] = {
        {"eth0", "uplink", "", "Intel Corporation I210 Gigabit Network Connection", "igb", "uplink"},
        {"veth0", "", "veth", "", "veth", "veth"},
        {"eth1", "", "", "Red Hat, Inc. Virtio 1.0 network device", "virtio_net",
         "Red Hat, Inc. Virtio 1.0 network device"},
        {"usb0", "", "", "", "r8152", "r8152"},
        {"odd0", "", "", "", "", "odd0"},
        // Cut to the field without splitting a character: 130 bytes then a 2-byte one.
        {"eth2", "", "", std::string(130, 'A') + "\u00e9tendu", "e1000e", std::string(130, 'A')},
    };
    int index = 2;
    for (const Case& c : cases) {
        Link({.index = index++, .name = c.name, .alias = c.alias, .kind = c.kind});
        hardwareNames[c.name] = c.hardware;
        driverNames[c.name] = c.driver;
    }
    const IP_ADAPTER_INFO* record = Lay();
    for (const Case& c : cases) {
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(std::string(record->Description), c.description) << c.name;
        record = record->Next;
    }
    // A link with an alias or a kind costs no hardware lookup.
    EXPECT_EQ(hardwareLookups, (std::vector<std::string>{"eth1", "usb0", "odd0", "eth2"}));
}

TEST_F(Translation, DhcpWhenAnyAddressIsLeasedOrHasAFiniteLifetime)
{
    const std::uint32_t Forever = 0xFFFFFFFFu;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::uint32_t>> addresses;  // kernel order, valid lifetime
        std::map<std::string, std::string> leases;                     // address -> "SERVER [WINS ...]"
        UINT dhcpEnabled;
        const char* server;
        BOOL haveWins = FALSE;
        const char* primaryWins = "";
        const char* secondaryWins = "";
    };
    const Case cases[] = {
        {"FiniteLifetimeNoLeaseFound", {{"10.1.0.5", 3600}}, {}, 1, ""},
        {"LeasedAddressAfterOneByHand", {{"10.2.0.5", Forever}, {"10.2.0.6", 3600}}, {{"10.2.0.6", "10.2.0.1"}}, 1,
         "10.2.0.1"},
        {"InfiniteLeaseInstalledForever", {{"10.3.0.5", Forever}}, {{"10.3.0.5", "10.3.0.1"}}, 1, "10.3.0.1"},
        {"ByHandOnly", {{"10.4.0.5", Forever}, {"10.4.0.6", Forever}}, {}, 0, ""},
        {"FirstDhcpAddressNamesTheServers",
         {{"10.5.0.5", Forever}, {"10.5.0.6", 600}, {"10.5.0.7", 600}},
         {{"10.5.0.6", "10.5.0.1 10.5.9.1"}, {"10.5.0.7", "10.5.0.2 10.5.9.2 10.5.9.3"}}, 1, "10.5.0.1", TRUE,
         "10.5.9.1", ""},
        {"TwoWinsServers", {{"10.6.0.5", 600}}, {{"10.6.0.5", "10.6.0.1 10.236.1.5 10.236.1.6"}}, 1, "10.6.0.1", TRUE,
         "10.236.1.5", "10.236.1.6"},
        // A record holds two: the lease's third is not laid.
        {"ThreeWinsServers", {{"10.8.0.5", 600}}, {{"10.8.0.5", "10.8.0.1 10.236.1.5 10.236.1.6 10.236.1.7"}}, 1,
         "10.8.0.1", TRUE, "10.236.1.5", "10.236.1.6"},
        {"WinsWithoutADhcpServer", {{"10.7.0.5", 600}}, {{"10.7.0.5", "0.0.0.0 10.236.1.6"}}, 1, "", TRUE,
         "10.236.1.6", ""},
        {"NoAddress", {}, {}, 0, ""},
    };
    int index = 2;
    for (const Case& c : cases) {
        Link({.index = index, .name = c.name});
        for (const auto& [address, lifetime] : c.addresses)
            Address(index, address, 24, lifetime);
        for (const auto& [address, servers] : c.leases)
            currentLeases[std::string(c.name) + " " + address] = servers;
        ++index;
    }
    const IP_ADAPTER_INFO* record = Lay();
    for (const Case& c : cases) {
        ASSERT_NE(record, nullptr);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record->DhcpEnabled, c.dhcpEnabled);
        EXPECT_STREQ(record->DhcpServer.IpAddress.String, c.server);
        EXPECT_EQ(record->HaveWins, c.haveWins);
        EXPECT_STREQ(record->PrimaryWinsServer.IpAddress.String, c.primaryWins);
        EXPECT_STREQ(record->SecondaryWinsServer.IpAddress.String, c.secondaryWins);
        EXPECT_STREQ(record->PrimaryWinsServer.IpMask.String, "");
        EXPECT_STREQ(record->SecondaryWinsServer.IpMask.String, "");
        // The address lines stay the kernel's first address.
        EXPECT_STREQ(record->IpAddressList.IpAddress.String, c.addresses.empty() ? "0.0.0.0" : c.addresses[0].first);
        record = record->Next;
    }
}

// Each rule of the Gateway line and of the WINS lines, a row each: t0 has
// a default route through 10.1.0.1 at metric 10, and the row adds what its
// rule must keep from the report.
TEST_F(Translation, EachGatewayAndWinsRuleHoldsItsRow)
{
    using fixtures::RuleMessage;
    using fixtures::TypedDefaultRouteMessage;
    struct Row {
        const char* rule;
        std::vector<fixtures::Message> messages;
        std::vector<std::string> gateways;
    };
    using fixtures::Listed;
    const std::vector<std::string> Only = {"10.1.0.1"};
    fixtures::Message noLink = fixtures::RouteMessage(5, RT_TABLE_MAIN);
    std::uint32_t gateway = fixtures::IPv4("10.1.0.66");
    noLink.Bytes(RTA_GATEWAY, &gateway, 4);
    std::vector<Row> rows;
    rows.push_back({"a blackhole default route forwards nothing",
                    Listed(TypedDefaultRouteMessage(RTN_BLACKHOLE, 2, "10.1.0.66", 5)), Only});
    rows.push_back({"nor does an unreachable one", Listed(TypedDefaultRouteMessage(RTN_UNREACHABLE, 2, "10.1.0.66", 5)),
                    Only});
    rows.push_back({"nor a prohibit one", Listed(TypedDefaultRouteMessage(RTN_PROHIBIT, 2, "10.1.0.66", 5)), Only});
    rows.push_back({"a route through a link with no gateway is none", Listed(fixtures::LinkRouteMessage(2, 5)), Only});
    rows.push_back({"a route with a gateway and no link reaches no adapter", Listed(std::move(noLink)), Only});
    rows.push_back({"a VRF rule's table is the device's, never looked up",
                    Listed(RuleMessage(100, 100, FR_ACT_TO_TBL, true), RuleMessage(32766, RT_TABLE_MAIN),
                           fixtures::DefaultRouteMessage(2, "10.1.0.66", 5, 100)),
                    Only});
    rows.push_back({"the local table is not looked up",
                    Listed(RuleMessage(0, RT_TABLE_LOCAL), RuleMessage(32766, RT_TABLE_MAIN),
                           fixtures::DefaultRouteMessage(2, "10.1.0.66", 5, RT_TABLE_LOCAL)),
                    Only});
    rows.push_back({"a rule's table is looked up before main",
                    Listed(RuleMessage(100, 100), RuleMessage(32766, RT_TABLE_MAIN),
                           fixtures::DefaultRouteMessage(2, "10.1.0.66", 50, 100)),
                    {"10.1.0.66", "10.1.0.1"}});
    rows.push_back({"an IPv6 nexthop's gateway is no IPv4 one",
                    Listed(fixtures::Ipv6NexthopMessage(7, 2, "fe80::1"), fixtures::NexthopRouteMessage(7, 5)), Only});
    rows.push_back({"an IPv4 nexthop's is",
                    Listed(fixtures::NexthopMessage(7, 2, "10.1.0.66"), fixtures::NexthopRouteMessage(7, 5)),
                    {"10.1.0.66", "10.1.0.1"}});

    for (const Row& r : rows) {
        snapshot = KernelSnapshot{};
        Link({.index = 2, .name = "t0"});
        Address(2, "10.1.0.2", 24);
        Route(2, "10.1.0.1", 10);
        for (const fixtures::Message& message : r.messages) {
            if (message.get()->nlmsg_type == RTM_NEWRULE) {
                snapshot.rulesRead = true;
                ReadRuleMessage(message.get(), snapshot);
            } else if (message.get()->nlmsg_type == RTM_NEWNEXTHOP) {
                ReadNexthopMessage(message.get(), snapshot);
            } else {
                ReadRouteMessage(message.get(), snapshot);
            }
        }
        EXPECT_EQ(Entries(Lay()->GatewayList), r.gateways) << r.rule;
    }

    // The record holds two WINS servers: a lease's third is not laid.
    snapshot = KernelSnapshot{};
    Link({.index = 2, .name = "t0"});
    Address(2, "10.1.0.2", 24, 600);
    currentLeases["t0 10.1.0.2"] = "10.1.0.9 10.1.0.53 10.1.0.54 10.1.0.55";
    const IP_ADAPTER_INFO* record = Lay();
    EXPECT_EQ(Entries(record->PrimaryWinsServer), std::vector<std::string>{"10.1.0.53"});
    EXPECT_EQ(Entries(record->SecondaryWinsServer), std::vector<std::string>{"10.1.0.54"});
}

}  // namespace

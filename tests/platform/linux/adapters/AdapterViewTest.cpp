// From kernel dump messages to the records laid into a caller's buffer:
// the adapters joined, their views filled and laid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/linux/adapters/TranslationFixture.h"

namespace {

using namespace linux_platform;
using adapter_fixtures::Translation;
using fixtures::AddressMessage;
using fixtures::DefaultRouteMessage;
using fixtures::LinkFields;
using fixtures::LinkMessage;

// The links arrive as 7, 1, 3 and must come out as 3, 7: order follows the index, not arrival, and
// the loopback takes up no record.
TEST_F(Translation, ListsEveryLinkButLoopbackInIndexOrder)
{
    Link({.index = 7, .name = "b"});
    Link({.index = 1, .name = "lo", .address = {0, 0, 0, 0, 0, 0}, .type = ARPHRD_LOOPBACK,
          .flags = IFF_UP | IFF_LOOPBACK, .kind = ""});
    Link({.index = 3, .name = "a"});
    const IP_ADAPTER_INFO* first = Lay();

    // Two records and nothing more: an adapter's first address and first gateway sit inside its
    // record, so extra space is needed only from the second on.
    ASSERT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO));
    EXPECT_STREQ(first->AdapterName, "a");
    EXPECT_EQ(first->Index, 3u);
    ASSERT_NE(first->Next, nullptr);
    EXPECT_STREQ(first->Next->AdapterName, "b");
    EXPECT_EQ(first->Next->Next, nullptr);
    EXPECT_EQ(first->ComboIndex, 0u);
    EXPECT_EQ(first->HaveWins, 0);
}

// Three addresses need two extra IP_ADDR_STRING nodes, because the first is stored in the record's
// own list head.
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
    // The walk starts at `Next` since the head is part of the record. The nodes must lie in the
    // caller's buffer because the caller has only that one block to keep and release.
    for (const IP_ADDR_STRING* e = record->IpAddressList.Next; e != nullptr; e = e->Next)
        EXPECT_TRUE(InsideBuffer(e));
    // Several addresses do not make an adapter a DHCP one; it takes a lease or a finite lifetime,
    // and this test sets neither.
    EXPECT_EQ(record->DhcpEnabled, 0u);
}

TEST_F(Translation, NoAddressAndNoGatewayReadAsZeros)
{
    Link({.index = 2, .name = "tun0", .address = {}, .type = ARPHRD_NONE, .kind = "tun"});
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_EQ(record->AddressLength, 0u);
    // All eight bytes are compared although the length is 0, so leftovers in the unused part of
    // the field would be noticed.
    EXPECT_EQ(std::vector<BYTE>(record->Address, record->Address + 8), std::vector<BYTE>(8, 0));
    // The list head always exists in the record, so having no address is written as zeros in one
    // entry, not as an empty list. The DHCP and WINS servers differ: without one, their text is
    // empty.
    EXPECT_EQ(Entries(record->IpAddressList, true), std::vector<std::string>{"0.0.0.0/0.0.0.0"});
    EXPECT_EQ(Entries(record->GatewayList), std::vector<std::string>{"0.0.0.0"});
    EXPECT_EQ(record->Type, 1u);
    EXPECT_STREQ(record->Description, "tun");
}

TEST_F(Translation, LongAliasIsCutWithoutSplittingACharacter)
{
    // 130 ASCII bytes, then a 3-byte character that would straddle the field's end.
    std::string alias = std::string(130, 'x') + "\xE2\x82\xAC" + "tail";
    // Description has 132 bytes, 131 of them for text. After 130 x's one byte is left, too few for
    // the three-byte character, so it is dropped whole and "tail" with it.
    Link({.index = 2, .name = "br0", .alias = alias, .kind = "bridge"});
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_EQ(std::string(record->Description), std::string(130, 'x'));
}

TEST_F(Translation, LongHardwareAddressKeepsItsFirstEightBytes)
{
    std::vector<std::uint8_t> infiniband(20);
    // Every byte is different, 0x10 to 0x23, so a copy that started at the wrong place or ran in
    // the wrong order could not pass.
    for (std::size_t i = 0; i < infiniband.size(); ++i)
        infiniband[i] = static_cast<std::uint8_t>(0x10 + i);
    Link({.index = 2, .name = "ib0", .address = infiniband, .type = ARPHRD_INFINIBAND, .kind = ""});
    const IP_ADAPTER_INFO* record = Lay();

    // The length must be cut along with the bytes: a reader that trusted a length of 20 would run
    // past the eight-byte field.
    EXPECT_EQ(record->AddressLength, 8u);
    EXPECT_EQ(std::vector<BYTE>(record->Address, record->Address + 8),
              std::vector<BYTE>(infiniband.begin(), infiniband.begin() + 8));
    EXPECT_EQ(record->Type, 199u);
}

// A tun device in tap mode is a tap, as ip -d link says: by the type the
// kernel gives, else by its Ethernet frames.
TEST_F(Translation, TapsAreToldFromTuns)
{
    // `tunType` 2 is IFF_TAP and 1 is IFF_TUN. The last two links leave it out, so the hardware
    // type decides, 65534 being ARPHRD_NONE, a device without a link-layer header.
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
    // br0 and vx0 are settled by alias and kind, so the driver is asked for only where both are
    // empty, and once per link.
    EXPECT_EQ(driverLookups, (std::vector<std::string>{"enp3s0", "wlan0"}));
}

TEST_F(Translation, DescriptionFromAliasKindHardwareDriverOrName)
{
    struct Case {
        std::string name, alias, kind, hardware, driver;
        std::string description;
    };
    const std::string Long(140, 'x');
    // An empty hardware or driver name means that none is known, and the next source is tried:
    // usb0 falls through to its driver, odd0 to its own name.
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
    // Indexes rise in table order and records are laid by index, so the loop after Lay() can walk
    // rows and records in step.
    int index = 2;
    for (const Case& c : cases) {
        Link({.index = index++, .name = c.name, .alias = c.alias, .kind = c.kind});
        hardwareNames[c.name] = c.hardware;
        driverNames[c.name] = c.driver;
    }
    const IP_ADAPTER_INFO* record = Lay();
    for (const Case& c : cases) {
        // An assertion, not an expectation: if a record is missing, the test must stop before the
        // next line dereferences null.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(std::string(record->Description), c.description) << c.name;
        record = record->Next;
    }
    // A link with an alias or a kind costs no hardware lookup.
    EXPECT_EQ(hardwareLookups, (std::vector<std::string>{"eth1", "usb0", "odd0", "eth2"}));
}

// Each row becomes one adapter, and all of them are laid in a single buffer, so a row also shows
// that its neighbours' leases and servers do not leak into it.
TEST_F(Translation, DhcpWhenAnyAddressIsLeasedOrHasAFiniteLifetime)
{
    const std::uint32_t Forever = 0xFFFFFFFFu;
    struct Case {
        const char* name;
        // A vector, because order matters: the first entry fills the address lines, and the first
        // one leased or expiring names the servers.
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
        // HaveWins follows the WINS list alone: WinsWithoutADhcpServer expects it TRUE beside an
        // empty DHCP server.
        EXPECT_EQ(record->HaveWins, c.haveWins);
        EXPECT_STREQ(record->PrimaryWinsServer.IpAddress.String, c.primaryWins);
        EXPECT_STREQ(record->SecondaryWinsServer.IpAddress.String, c.secondaryWins);
        // WINS entries carry an address only; their mask stays empty even when a server is laid,
        // unlike the masks in the address list.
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

}  // namespace

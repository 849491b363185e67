// Each field's function of the view, from the kernel's facts as the
// snapshot holds them and the machine's facts of the test's own: the one
// home of each line's rule.
#include <gtest/gtest.h>

#include <linux/if_tun.h>
#include <net/if_arp.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/base/Ipv4Text.h"

namespace {

using namespace linux_platform;

// The parse result is dereferenced unchecked, so `text` must be a valid dotted address.
std::uint32_t IPv4(const char* text)
{
    return *ParseIPv4(text);
}

// What the machine would say, by interface name; the leases by "NAME ADDRESS".
struct Facts {
    // A name missing from `hardware` or `drivers` is answered with an empty string, which sends
    // DescriptionOf on to its next source.
    std::map<std::string, std::string> hardware, drivers;
    std::map<std::string, LeaseServers> leases;
    std::vector<std::string> wireless;

    // `contains` comes first because `operator[]` alone would insert an empty entry for each
    // unknown name.
    std::string HardwareName(const Link& link) { return hardware.contains(link.name) ? hardware[link.name] : ""; }
    std::string DriverName(const Link& link) { return drivers.contains(link.name) ? drivers[link.name] : ""; }
    bool IsWireless(const Link& link)
    {
        return std::find(wireless.begin(), wireless.end(), link.name) != wireless.end();
    }
    std::optional<LeaseServers> CurrentLease(const Link& link, std::uint32_t address)
    {
        auto found = leases.find(link.name + " " + DottedIPv4(address));
        return found == leases.end() ? std::nullopt : std::optional<LeaseServers>(found->second);
    }
};
// Checked here so that a stub that no longer fits what the field functions ask of their facts
// fails at this line, not deep inside a template.
static_assert(AdapterFacts<Facts>);

TEST(AdapterFields, DescriptionTakesAliasThenKindThenHardwareThenDriverThenName)
{
    // br0 has a hardware name only to prove precedence: if hardware were preferred to alias or
    // kind, "never asked" would turn up as its description.
    Facts facts{.hardware = {{"eth0", "Intel Corporation 82574L"}, {"br0", "never asked"}},
                .drivers = {{"eth0", "e1000e"}, {"eth1", "virtio_net"}}};
    struct Case {
        Link link;
        const char* description;
    };
    // The first five rows take away one source at a time, down to the bare interface name.
    const Case cases[] = {
        {{.name = "br0", .alias = "uplink", .kind = "bridge"}, "uplink"},
        {{.name = "br0", .kind = "bridge"}, "bridge"},
        {{.name = "eth0"}, "Intel Corporation 82574L"},
        {{.name = "eth1"}, "virtio_net"},
        {{.name = "eth2"}, "eth2"},
        // A tun device in tap mode, by its type where the kernel gives it, else by its frames.
        {{.hardwareType = ARPHRD_NONE, .name = "t0", .kind = "tun", .tunType = IFF_TAP}, "tap"},
        {{.hardwareType = ARPHRD_ETHER, .name = "t1", .kind = "tun", .tunType = IFF_TUN}, "tun"},
        {{.hardwareType = ARPHRD_ETHER, .name = "t2", .kind = "tun"}, "tap"},
        {{.hardwareType = ARPHRD_NONE, .name = "t3", .kind = "tun"}, "tun"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescriptionOf(c.link, facts), c.description) << c.link.name;
}

TEST(AdapterFields, TypeIsWirelessOnlyForADeviceWithADriver)
{
    // br0 is called wireless on purpose. It has a kind, so its type must still come out as 6, not
    // 71.
    Facts facts{.wireless = {"wlan0", "br0"}};
    EXPECT_EQ(TypeOf(Link{.hardwareType = ARPHRD_ETHER, .name = "wlan0"}, facts), 71u);
    EXPECT_EQ(TypeOf(Link{.hardwareType = ARPHRD_ETHER, .name = "br0", .kind = "bridge"}, facts), 6u);
    EXPECT_EQ(TypeOf(Link{.hardwareType = ARPHRD_PPP, .name = "ppp0"}, facts), 23u);
    // A hardware type with no type of its own falls back to 1.
    EXPECT_EQ(TypeOf(Link{.hardwareType = 0xFFFE, .name = "x0"}, facts), 1u);
}

TEST(AdapterFields, AnAddressIsItsLocalEndElseTheOneGiven)
{
    EXPECT_EQ(AddressOf(Address{.local = IPv4("10.0.0.1"), .ifaAddress = IPv4("10.0.0.2")}), IPv4("10.0.0.1"));
    EXPECT_EQ(AddressOf(Address{.ifaAddress = IPv4("10.0.0.2")}), IPv4("10.0.0.2"));
    Link link{.name = "p0"};
    Address first{.local = IPv4("10.9.0.1"), .ifaAddress = IPv4("10.9.0.2"), .prefixLength = 32};
    Address second{.local = IPv4("10.8.0.5"), .prefixLength = 20};
    // The adapter points at the link and the addresses, so these locals must outlive it.
    Adapter adapter{&link, {&first, &second}, {}};
    std::vector<Ipv4Entry> entries = AddressesOf(adapter);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(DottedIPv4(entries[0].address) + "/" + DottedIPv4(entries[0].mask), "10.9.0.1/255.255.255.255");
    // A prefix of 20 fills two octets and leaves four bits for the third: 11110000 is 240.
    EXPECT_EQ(DottedIPv4(entries[1].address) + "/" + DottedIPv4(entries[1].mask), "10.8.0.5/255.255.240.0");
}

TEST(AdapterFields, GatewaysByTableRankThenMetricEachOnce)
{
    Link link{.index = 2, .name = "eth0"};
    auto path = [](std::uint32_t rank, const char* gateway, std::uint32_t metric) {
        return Path{.index = 2, .gateway = IPv4(gateway), .metric = metric, .rank = rank};
    };
    // Rank 0 goes first, by metric: .2 at 100, then .3 and .4, tied at 200 and left in the order
    // given. Rank 1 follows despite its metric of 0: .9 is added, and the second .2 is dropped
    // because a better rank already listed it.
    Adapter adapter{&link, {}, {path(1, "10.0.0.9", 0), path(0, "10.0.0.3", 200), path(0, "10.0.0.2", 100),
                                path(1, "10.0.0.2", 0), path(0, "10.0.0.4", 200)}};
    std::vector<std::string> gateways;
    for (const Ipv4Entry& entry : GatewaysOf(adapter))
        gateways.push_back(DottedIPv4(entry.address) + "/" + DottedIPv4(entry.mask));
    EXPECT_EQ(gateways, (std::vector<std::string>{"10.0.0.2/255.255.255.255", "10.0.0.3/255.255.255.255",
                                                  "10.0.0.4/255.255.255.255", "10.0.0.9/255.255.255.255"}));
}

TEST(AdapterFields, DhcpFromTheFirstLeasedOrExpiringAddress)
{
    Link link{.name = "eth0"};
    // All ones is the kernel's lifetime for an address that never expires, so by itself it does
    // not point to DHCP.
    Address byHand{.local = IPv4("10.1.0.5"), .validLifetime = 0xFFFFFFFFu};
    // With no lifetime given, the address must count as permanent, not as one expiring at zero.
    Address noCacheInfo{.local = IPv4("10.1.0.6")};
    Address expiring{.local = IPv4("10.1.0.7"), .validLifetime = 600};
    Address leased{.local = IPv4("10.1.0.8"), .validLifetime = 0xFFFFFFFFu};
    Facts facts{.leases = {{"eth0 10.1.0.8", LeaseServers{IPv4("10.1.0.1"), {IPv4("10.2.0.1"), IPv4("10.2.0.2"),
                                                                            IPv4("10.2.0.3")}}}}};

    EXPECT_FALSE(DhcpOf(Adapter{&link, {&byHand, &noCacheInfo}, {}}, facts).enabled);
    // `expiring` qualifies by its finite lifetime and ends the search, so the lease of the later
    // `leased` is not used.
    DhcpView expiringFirst = DhcpOf(Adapter{&link, {&byHand, &expiring, &leased}, {}}, facts);
    EXPECT_TRUE(expiringFirst.enabled);
    EXPECT_EQ(expiringFirst.server, 0u) << "the first such address names the servers: it has no lease";
    // Here the leased address comes first. It qualifies by its lease alone, since its lifetime is
    // infinite.
    DhcpView leasedFirst = DhcpOf(Adapter{&link, {&byHand, &leased, &expiring}, {}}, facts);
    EXPECT_TRUE(leasedFirst.enabled);
    EXPECT_EQ(leasedFirst.server, IPv4("10.1.0.1"));
    EXPECT_EQ(leasedFirst.wins.size(), 3u) << "the view keeps what the lease says; the record holds two";
}

}  // namespace

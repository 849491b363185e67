// The decoders: what the kernel said, kept as it said it, and nothing read
// past a message's own length.
#include <gtest/gtest.h>

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/linux/kernel/MessageDecoders.h"
#include "tests/platform/linux/kernel/NetlinkFixtures.h"

namespace {

using namespace linux_platform;
using fixtures::AddressMessage;
using fixtures::DefaultRouteMessage;
using fixtures::LinkMessage;

// The link's kind and tun type, an address's local and peer ends and its
// lifetime, as the messages carry them: what they mean is the view's to say.
TEST(MessageDecoders, KeepTheKernelsFactsAsGiven)
{
    KernelSnapshot snapshot;
    ReadLinkMessage(LinkMessage({.index = 2, .name = "tap0", .kind = "tun", .tunType = IFF_TAP}).get(), snapshot);
    ReadLinkMessage(LinkMessage({.index = 3, .name = "tun0", .kind = "tun"}).get(), snapshot);
    ReadLinkMessage(LinkMessage({.index = 4, .name = "br0", .kind = "bridge", .tunType = IFF_TAP}).get(), snapshot);
    ASSERT_EQ(snapshot.links.size(), 3u);
    EXPECT_EQ(snapshot.links[0].kind, "tun");
    EXPECT_EQ(snapshot.links[0].tunType, std::optional<std::uint8_t>(IFF_TAP));
    EXPECT_EQ(snapshot.links[1].tunType, std::nullopt);
    EXPECT_EQ(snapshot.links[2].tunType, std::nullopt) << "a tun type is a tun device's alone";

    ReadAddressMessage(AddressMessage(2, "10.1.0.5", 24, 600).get(), snapshot);
    fixtures::Message peerOnly(RTM_NEWADDR);
    auto* info = peerOnly.Put<ifaddrmsg>();
    info->ifa_family = AF_INET;
    info->ifa_prefixlen = 32;
    info->ifa_index = 3;
    std::uint32_t peer = fixtures::IPv4("10.2.0.9");
    peerOnly.Bytes(IFA_ADDRESS, &peer, 4);
    ReadAddressMessage(peerOnly.get(), snapshot);
    ASSERT_EQ(snapshot.addresses.size(), 2u);
    EXPECT_EQ(snapshot.addresses[0].local, fixtures::IPv4("10.1.0.5"));
    EXPECT_EQ(snapshot.addresses[0].validLifetime, std::optional<std::uint32_t>(600));
    EXPECT_EQ(snapshot.addresses[1].local, std::nullopt);
    EXPECT_EQ(snapshot.addresses[1].peer, peer);
    EXPECT_EQ(snapshot.addresses[1].validLifetime, std::nullopt);
}

// Messages whose lengths lie: nothing is read past them, and they add nothing.
TEST(MessageDecoders, MessagesTooShortForTheirPartsAddNothing)
{
    KernelSnapshot snapshot;
    fixtures::Message link = LinkMessage({.index = 2, .name = "eth0"});
    link.get()->nlmsg_len = mnl_nlmsg_size(sizeof(ifinfomsg) - 1);
    ReadLinkMessage(link.get(), snapshot);

    fixtures::Message address(RTM_NEWADDR);
    auto* info = address.Put<ifaddrmsg>();
    info->ifa_family = AF_INET;
    info->ifa_index = 2;
    std::uint16_t shortAddress = 0x0a0a;
    address.Bytes(IFA_LOCAL, &shortAddress, sizeof shortAddress);
    ReadAddressMessage(address.get(), snapshot);

    fixtures::Message route = DefaultRouteMessage(2, "10.0.0.1", 0);
    route.get()->nlmsg_len -= 4;  // cuts the last attribute (RTA_OIF) short
    ReadRouteMessage(route.get(), snapshot);

    EXPECT_TRUE(snapshot.links.empty());
    EXPECT_TRUE(snapshot.addresses.empty());
    EXPECT_TRUE(snapshot.routes.empty());
}

}  // namespace

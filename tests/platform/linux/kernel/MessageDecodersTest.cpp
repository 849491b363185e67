// The decoders: what the kernel said, kept as it said it, and nothing read
// past a message's own length.
#include <gtest/gtest.h>

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/kernel/DumpAnswer.h"
#include "platform/linux/kernel/MessageDecoders.h"
#include "tests/platform/linux/kernel/NetlinkFixtures.h"

namespace {

using namespace linux_platform;
using fixtures::AddressMessage;
using fixtures::DefaultRouteMessage;
using fixtures::Message;
using fixtures::LinkMessage;

// The link's kind and tun type, an address's local and peer ends and its
// lifetime, as the messages carry them: what they mean is the view's to say.
TEST(MessageDecoders, KeepTheKernelsFactsAsGiven)
{
    // The three links differ in one thing each: a tun device with its type, a tun device without
    // one (the fixture's -1 writes no attribute), and a bridge whose data holds an attribute of
    // the same number. Attribute numbers inside a link's data belong to its kind, so the decoder
    // has to look at the kind before it reads a tun type.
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
    // Built by hand because AddressMessage writes both ends and a lifetime. This one has
    // IFA_ADDRESS alone, so the local end and the lifetime must come back absent, not as zero or
    // as a copy of the peer.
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
    // One byte less than the fixed part needs: 16 bytes of header and 15 of the 16 of ifinfomsg.
    // The name is still in the buffer behind it, so a decoder that ignored the length would find
    // eth0 and add a link.
    link.get()->nlmsg_len = mnl_nlmsg_size(sizeof(ifinfomsg) - 1);
    ReadLinkMessage(link.get(), snapshot);

    fixtures::Message address(RTM_NEWADDR);
    auto* info = address.Put<ifaddrmsg>();
    info->ifa_family = AF_INET;
    info->ifa_index = 2;
    // Two bytes where an IPv4 address has four: the attribute is well formed, but its payload is
    // too short to be read as an address.
    std::uint16_t shortAddress = 0x0a0a;
    address.Bytes(IFA_LOCAL, &shortAddress, sizeof shortAddress);
    ReadAddressMessage(address.get(), snapshot);

    fixtures::Message route = DefaultRouteMessage(2, "10.0.0.1", 0);
    // The message shrinks from 52 bytes to 48, so RTA_OIF claims 8 bytes where 4 are left. The
    // gateway was written before it and stays whole.
    route.get()->nlmsg_len -= 4;  // cuts the last attribute (RTA_OIF) short
    ReadRouteMessage(route.get(), snapshot);

    EXPECT_TRUE(snapshot.links.empty());
    EXPECT_TRUE(snapshot.addresses.empty());
    // The route stands with what could be read of it: no link.
    ASSERT_EQ(snapshot.routes.size(), 1u);
    EXPECT_EQ(snapshot.routes[0].index, 0u);
    EXPECT_EQ(snapshot.routes[0].gateway, fixtures::IPv4("10.0.0.1"));
}

// The messages one receive delivers, aligned one after another.
std::vector<std::uint32_t> Receive(const std::vector<Message>& messages, std::size_t& length)
{
    // Words rather than bytes keep the headers aligned, and the zeroed space is filled from the
    // front; length tells the caller how much of it is messages.
    std::vector<std::uint32_t> words(4096);
    length = 0;
    for (const Message& m : messages) {
        std::memcpy(reinterpret_cast<char*>(words.data()) + length, m.get(), m.get()->nlmsg_len);
        length += NLMSG_ALIGN(m.get()->nlmsg_len);
    }
    return words;
}

// The answer is true once the bytes hold a route of the asked table whose destination address is
// not 0.0.0.0. Each case varies one part of that: the address, the table or the kind of message.
TEST(PastDefaultRoutes, OnlyARouteOfTheTableToAnotherAddressEndsItsDefaults)
{
    using fixtures::DefaultRouteMessage;
    using fixtures::PrefixRouteMessage;
    struct Case {
        const char* what;
        std::uint32_t table;
        std::vector<Message> messages;
        bool past;
    };
    std::vector<Case> cases;
    // The messages are moved in one by one, since an initializer list would copy them. A Message
    // keeps a pointer into its own storage, which a move carries along and a copy would leave
    // pointing at the source.
    auto add = [&](const char* what, std::uint32_t table, bool past, auto... messages) {
        cases.push_back({what, table, {}, past});
        (cases.back().messages.push_back(std::move(messages)), ...);
    };
    add("default routes only", RT_TABLE_MAIN, false, DefaultRouteMessage(2, "10.0.0.1", 10),
        DefaultRouteMessage(2, "10.0.0.2", 20));
    add("0.0.0.0/8 shares the default route's address", RT_TABLE_MAIN, false, DefaultRouteMessage(2, "10.0.0.1", 10),
        PrefixRouteMessage("0.0.0.0", 8));
    add("a route to another address after the defaults", RT_TABLE_MAIN, true, DefaultRouteMessage(2, "10.0.0.1", 10),
        PrefixRouteMessage("0.0.0.0", 8), PrefixRouteMessage("10.1.0.0", 16));
    // The main table is asked for while the routes are of table 100 and of the local table, so
    // neither ends it, though both addresses differ from the default's.
    add("another table's routes say nothing of this one", RT_TABLE_MAIN, false, PrefixRouteMessage("10.1.0.0", 16, 100),
        PrefixRouteMessage("127.0.0.1", 32, RT_TABLE_LOCAL));
    // 1000 does not fit the header's 8-bit table field, where the fixture puts RT_TABLE_COMPAT;
    // only RTA_TABLE holds the real number to compare.
    add("a table past 255, named by its attribute", 1000, true, PrefixRouteMessage("10.1.0.0", 16, 1000));
    add("links and addresses are no routes", RT_TABLE_MAIN, false, fixtures::LinkMessage({.index = 2, .name = "eth0"}),
        fixtures::AddressMessage(2, "10.1.0.2", 16));

    for (const Case& c : cases) {
        std::size_t length;
        std::vector<std::uint32_t> bytes = Receive(c.messages, length);
        EXPECT_EQ(PastDefaultRoutes(bytes.data(), length, c.table), c.past) << c.what;
    }
}

TEST(PastDefaultRoutes, BytesThatAreNoMessagesNeverStopADump)
{
    // This route alone ends the defaults when its 44 bytes are all there. With 40 given, the
    // header claims more than was received, and the answer is false, so the dump is read on rather
    // than stopped on a message that is not whole.
    Message route = fixtures::PrefixRouteMessage("10.1.0.0", 16);
    std::size_t length = route.get()->nlmsg_len;
    EXPECT_TRUE(PastDefaultRoutes(route.get(), length, RT_TABLE_MAIN));
    EXPECT_FALSE(PastDefaultRoutes(route.get(), length - 4, RT_TABLE_MAIN));
}

}  // namespace

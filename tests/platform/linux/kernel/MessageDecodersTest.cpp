// The decoders: what the kernel said, kept as it said it, and nothing read
// past a message's own length.
#include <gtest/gtest.h>

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/nexthop.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <optional>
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
    // One snapshot takes all the messages; the decoders append to it, so the indices below follow
    // the order of the calls.
    KernelSnapshot snapshot;
    ReadLinkMessage(LinkMessage({.index = 2, .name = "tap0", .kind = "tun", .tunType = IFF_TAP}).get(), snapshot);
    ReadLinkMessage(LinkMessage({.index = 3, .name = "tun0", .kind = "tun"}).get(), snapshot);
    // The tun type is given here too, under a kind that is not tun, to show that the decoder goes
    // by the kind before it reads the type.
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
    // Only IFA_ADDRESS is put in, with neither IFA_LOCAL nor IFA_CACHEINFO, so the local end and
    // the lifetime must come out as nullopt rather than as zero or a copy of the peer.
    peerOnly.Bytes(IFA_ADDRESS, &peer, 4);
    ReadAddressMessage(peerOnly.get(), snapshot);
    ASSERT_EQ(snapshot.addresses.size(), 2u);
    EXPECT_EQ(snapshot.addresses[0].local, fixtures::IPv4("10.1.0.5"));
    EXPECT_EQ(snapshot.addresses[0].validLifetime, std::optional<std::uint32_t>(600));
    EXPECT_EQ(snapshot.addresses[1].local, std::nullopt);
    EXPECT_EQ(snapshot.addresses[1].ifaAddress, peer);
    EXPECT_EQ(snapshot.addresses[1].validLifetime, std::nullopt);
}

// Messages whose lengths lie: nothing is read past them, and they add nothing.
TEST(MessageDecoders, MessagesTooShortForTheirPartsAddNothing)
{
    KernelSnapshot snapshot;
    fixtures::Message link = LinkMessage({.index = 2, .name = "eth0"});
    // One byte less than the fixed part needs: 16 of header and 15 of the 16 of ifinfomsg, 31 in
    // all. The rest, name included, still lies in the buffer, so a decoder that ignored nlmsg_len
    // would find a link.
    link.get()->nlmsg_len = mnl_nlmsg_size(sizeof(ifinfomsg) - 1);
    ReadLinkMessage(link.get(), snapshot);

    fixtures::Message address(RTM_NEWADDR);
    auto* info = address.Put<ifaddrmsg>();
    info->ifa_family = AF_INET;
    info->ifa_index = 2;
    // Two bytes where an IPv4 address takes four. No IFA_ADDRESS stands beside it, so the message
    // is left with no address at all and is dropped.
    std::uint16_t shortAddress = 0x0a0a;
    address.Bytes(IFA_LOCAL, &shortAddress, sizeof shortAddress);
    ReadAddressMessage(address.get(), snapshot);

    fixtures::Message route = DefaultRouteMessage(2, "10.0.0.1", 0);
    // RTA_OIF is 8 bytes, 4 of header and 4 of index; what remains is a header that claims more
    // than the message has left.
    route.get()->nlmsg_len -= 4;  // cuts the last attribute (RTA_OIF) short
    ReadRouteMessage(route.get(), snapshot);

    EXPECT_TRUE(snapshot.links.empty());
    EXPECT_TRUE(snapshot.addresses.empty());
    // The route stands with what could be read of it: no link.
    ASSERT_EQ(snapshot.routes.size(), 1u);
    // A link index of 0 means that none was read; the gateway comes before the cut and is kept.
    EXPECT_EQ(snapshot.routes[0].index, 0u);
    EXPECT_EQ(snapshot.routes[0].gateway, fixtures::IPv4("10.0.0.1"));
}

// A message of `type` with its fixed header, then `attributes` in order,
// each with its own payload.
struct Attribute {
    std::uint16_t type;
    std::vector<std::uint8_t> payload;
};

// The fixed header has to go in before the attributes, since a decoder looks for the first
// attribute right behind it. Header must be the struct that belongs to `type`; nothing here checks
// the pair.
template <typename Header>
Message Built(std::uint16_t type, const Header& header, const std::vector<Attribute>& attributes)
{
    Message m(type);
    *m.Put<Header>() = header;
    for (const Attribute& attribute : attributes)
        m.Bytes(attribute.type, attribute.payload.data(), attribute.payload.size());
    return m;
}

// Letters from 'a' on: no field reads them as absent.
std::vector<std::uint8_t> Payload(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    // Four bytes come out as "abcd" and one as 97, so neither is zero, which several decode
    // functions below take for absent. No terminating NUL is added, so a name of 5 bytes is
    // "abcde" with nothing after it.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
    return bytes;
}

// Tells a value of 0, shown as "0", from one that was never given. Fields kept as plain integers
// have no such difference, so their callers turn 0 into "absent" themselves.
std::string Shown(std::optional<std::uint32_t> value)
{
    return value ? std::to_string(*value) : "absent";
}

// Each attribute a decoder keeps, at the one size the kernel gives it and at
// sizes it never gives: one of another size is read as absent (the message
// as without it), never past its payload nor as part of a value.
TEST(MessageDecoders, AnAttributeOfAnotherSizeIsReadAsAbsent)
{
    using Payloads = std::vector<std::size_t>;
    // Builds the decoder's message with the attribute under test of the
    // given payload, and says what the decoder made of that attribute.
    using Decode = std::string (*)(std::uint16_t type, const std::vector<std::uint8_t>& payload);
    // One attribute under test. `decode` runs once with a payload of `good` bytes, which must not
    // give "absent", and once for each size in `bad`, which must. It is a plain function pointer,
    // so the lambdas below can capture nothing and build their message and snapshot afresh in each
    // call.
    struct Row {
        const char* what;
        std::uint16_t type;
        std::size_t good;
        Payloads bad;
        Decode decode;
    };

    static constexpr auto address = [](std::uint16_t type, const std::vector<std::uint8_t>& payload) {
        std::vector<Attribute> attributes = {{IFA_LOCAL, Payload(4)}, {IFA_ADDRESS, Payload(4)}};
        // Takes out the usual attribute of the tested type, so that the message carries that type
        // once, with the payload under test. With IFA_CACHEINFO nothing matches and both ends
        // stay.
        std::erase_if(attributes, [&](const Attribute& a) { return a.type == type; });
        attributes.push_back({type, payload});
        KernelSnapshot snapshot;
        ReadAddressMessage(Built(RTM_NEWADDR, ifaddrmsg{AF_INET, 24, 0, 0, 2}, attributes).get(), snapshot);
        // Not the same word as "absent": a bad size that costs the whole address fails its row,
        // because the other end is still there to keep it.
        if (snapshot.addresses.size() != 1)
            return std::string("no address");
        const Address& kept = snapshot.addresses[0];
        // The lifetime is the second word of ifa_cacheinfo, bytes 4 to 7, which the test payload
        // fills with "efgh".
        return Shown(type == IFA_LOCAL ? kept.local : type == IFA_ADDRESS ? kept.ifaAddress : kept.validLifetime);
    };
    static constexpr auto route = [](std::uint16_t type, const std::vector<std::uint8_t>& payload) {
        KernelSnapshot snapshot;
        // The header names the main table, which is what the route falls back on when RTA_TABLE
        // cannot be read. That is why the main table counts as "absent" below, while the four-byte
        // payload gives another number.
        rtmsg header{AF_INET, 0, 0, 0, RT_TABLE_MAIN, RTPROT_BOOT, RT_SCOPE_UNIVERSE, RTN_UNICAST, 0};
        ReadRouteMessage(Built(RTM_NEWROUTE, header, {{type, payload}}).get(), snapshot);
        if (snapshot.routes.size() != 1)
            return std::string("no route");
        const Route& kept = snapshot.routes[0];
        switch (type) {
        case RTA_TABLE:
            return kept.table == RT_TABLE_MAIN ? std::string("absent") : Shown(kept.table);
        case RTA_OIF:
            return kept.index == 0 ? std::string("absent") : Shown(kept.index);
        case RTA_GATEWAY:
            return kept.gateway == 0 ? std::string("absent") : Shown(kept.gateway);
        case RTA_PRIORITY:
            return kept.metric == 0 ? std::string("absent") : Shown(kept.metric);
        default:
            return kept.nexthopId == 0 ? std::string("absent") : Shown(kept.nexthopId);
        }
    };
    static constexpr auto hop = [](std::uint16_t type, const std::vector<std::uint8_t>& payload) {
        // One next hop with its own attributes after its header.
        std::vector<std::uint8_t> hops(RTNH_ALIGN(sizeof(rtnexthop)) + NLA_ALIGN(NLA_HDRLEN + payload.size()));
        rtnexthop header{static_cast<unsigned short>(hops.size()), 0, 0, 3};
        std::memcpy(hops.data(), &header, sizeof header);
        // The attribute's own length leaves the padding out: a payload of 2 gives 6, though 8
        // bytes are set aside for it. With the padded length the decoder would see a payload of 4
        // and the bad size would not be tested.
        nlattr attribute{static_cast<std::uint16_t>(NLA_HDRLEN + payload.size()), type};
        std::memcpy(hops.data() + RTNH_ALIGN(sizeof(rtnexthop)), &attribute, sizeof attribute);
        std::memcpy(hops.data() + RTNH_ALIGN(sizeof(rtnexthop)) + NLA_HDRLEN, payload.data(), payload.size());
        KernelSnapshot snapshot;
        rtmsg route{AF_INET, 0, 0, 0, RT_TABLE_MAIN, RTPROT_BOOT, RT_SCOPE_UNIVERSE, RTN_UNICAST, 0};
        ReadRouteMessage(Built(RTM_NEWROUTE, route, {{RTA_MULTIPATH, hops}}).get(), snapshot);
        // A route with one next hop is to leave two entries, the second with the hop's gateway.
        // Any other count reads as "absent", as does a hop whose gateway was not kept.
        return snapshot.routes.size() == 2 ? Shown(snapshot.routes[1].gateway) : std::string("absent");
    };
    static constexpr auto destination = [](std::uint16_t type, const std::vector<std::uint8_t>& payload) {
        KernelSnapshot snapshot;
        // A prefix length of 16 makes this a route to a network, not a default route. The first
        // two payload bytes are not zero, so the destination stays non-zero even if cut to its
        // prefix.
        rtmsg header{AF_INET, 16, 0, 0, RT_TABLE_MAIN, RTPROT_BOOT, RT_SCOPE_LINK, RTN_UNICAST, 0};
        ReadRouteMessage(Built(RTM_NEWROUTE, header, {{type, payload}}).get(), snapshot);
        // A route dropped for its bad destination and one kept without it both show as "absent";
        // the row accepts either.
        return snapshot.routes.size() == 1 && snapshot.routes[0].destination != 0
                   ? Shown(snapshot.routes[0].destination)
                   : std::string("absent");
    };
    static constexpr auto rule = [](std::uint16_t type, const std::vector<std::uint8_t>& payload) {
        KernelSnapshot snapshot;
        // The table in the header is 0, unlike the route's above, so a table read from the rule
        // can only have come from FRA_TABLE.
        fib_rule_hdr header{AF_INET, 0, 0, 0, 0, 0, 0, FR_ACT_TO_TBL, 0};
        ReadRuleMessage(Built(RTM_NEWRULE, header, {{type, payload}}).get(), snapshot);
        if (snapshot.rules.size() != 1)
            return std::string("no rule");
        const Rule& kept = snapshot.rules[0];
        if (type == FRA_L3MDEV)
            return kept.vrf ? std::string("a VRF's") : std::string("absent");
        std::uint32_t value = type == FRA_TABLE ? kept.table : kept.priority;
        return value == 0 ? std::string("absent") : Shown(value);
    };
    static constexpr auto nexthop = [](std::uint16_t type, const std::vector<std::uint8_t>& payload) {
        // An id is supplied so that the link and gateway rows test their own attribute. In the
        // id's own row it is taken out, and a nexthop that is not kept counts as "absent".
        std::vector<Attribute> attributes = {{NHA_ID, Payload(4)}};
        std::erase_if(attributes, [&](const Attribute& a) { return a.type == type; });
        attributes.push_back({type, payload});
        KernelSnapshot snapshot;
        ReadNexthopMessage(Built(RTM_NEWNEXTHOP, nhmsg{AF_INET, 0, 0, 0, 0}, attributes).get(), snapshot);
        if (snapshot.nexthops.size() != 1)
            return std::string("absent");
        const Nexthop& kept = snapshot.nexthops[0];
        std::uint32_t value = type == NHA_ID ? kept.id : type == NHA_OIF ? kept.index : kept.gateway;
        return value == 0 ? std::string("absent") : Shown(value);
    };
    static constexpr auto link = [](std::uint16_t type, const std::vector<std::uint8_t>& payload) {
        std::vector<Attribute> attributes = {{IFLA_IFNAME, {'e', 't', 'h', '0', 0}}};
        std::erase_if(attributes, [&](const Attribute& a) { return a.type == type; });
        attributes.push_back({type, payload});
        KernelSnapshot snapshot;
        ReadLinkMessage(Built(RTM_NEWLINK, ifinfomsg{AF_UNSPEC, 0, ARPHRD_ETHER, 2, IFF_UP, 0}, attributes).get(),
                        snapshot);
        if (snapshot.links.size() != 1)
            return std::string("absent");
        // A link kept with an empty name would return "" and fail the row: without a readable name
        // the link itself must go. For the alias the link has to stay, and only the presence of a
        // text is told.
        return type == IFLA_IFNAME ? snapshot.links[0].name : snapshot.links[0].alias.empty() ? "absent" : "alias";
    };
    // The type sits two levels deep, in IFLA_INFO_DATA within IFLA_LINKINFO, which the flat list
    // of Built cannot express, so the message is put together by hand.
    static constexpr auto tun = [](std::uint16_t type, const std::vector<std::uint8_t>& payload) {
        Message m(RTM_NEWLINK);
        *m.Put<ifinfomsg>() = ifinfomsg{AF_UNSPEC, 0, ARPHRD_NONE, 2, IFF_UP, 0};
        m.Text(IFLA_IFNAME, "tun0");
        nlattr* info = m.Open(IFLA_LINKINFO);
        m.Text(IFLA_INFO_KIND, "tun");
        nlattr* data = m.Open(IFLA_INFO_DATA);
        m.Bytes(type, payload.data(), payload.size());
        // The inner nest is closed first, so that the outer one's length takes in all of it.
        m.Close(data);
        m.Close(info);
        KernelSnapshot snapshot;
        ReadLinkMessage(m.get(), snapshot);
        return snapshot.links.size() == 1 && snapshot.links[0].tunType ? Shown(*snapshot.links[0].tunType)
                                                                        : std::string("absent");
    };

    // Fixed-size attributes mostly get one size below the right one and one above: the short one
    // would tempt a decoder to read past the payload, the long one to take its first bytes as the
    // value. Names and aliases have no fixed size, so only the empty payload is bad for them.
    const Row rows[] = {
        {"an address's local end", IFA_LOCAL, 4, {2, 8}, address},
        {"an address's other end", IFA_ADDRESS, 4, {3, 16}, address},
        {"an address's lifetimes", IFA_CACHEINFO, sizeof(ifa_cacheinfo), {8, 20}, address},
        {"a route's table", RTA_TABLE, 4, {1, 8}, route},
        {"a route's link", RTA_OIF, 4, {2, 5}, route},
        {"a route's gateway", RTA_GATEWAY, 4, {3, 16}, route},
        {"a route's metric", RTA_PRIORITY, 4, {2, 8}, route},
        {"a route's nexthop object", RTA_NH_ID, 4, {1, 8}, route},
        {"a next hop's gateway", RTA_GATEWAY, 4, {2, 16}, hop},
        {"a route's destination", RTA_DST, 4, {2, 16}, destination},
        {"a rule's table", FRA_TABLE, 4, {2, 8}, rule},
        {"a rule's priority", FRA_PRIORITY, 4, {3, 8}, rule},
        {"a rule's VRF", FRA_L3MDEV, 1, {0, 4}, rule},
        {"a nexthop's id", NHA_ID, 4, {2, 8}, nexthop},
        {"a nexthop's link", NHA_OIF, 4, {2, 8}, nexthop},
        {"a nexthop's gateway", NHA_GATEWAY, 4, {3, 16}, nexthop},
        {"a link's name", IFLA_IFNAME, 5, {0}, link},
        {"a link's alias", IFLA_IFALIAS, 6, {0}, link},
        {"a tun device's type", IFLA_TUN_TYPE, 1, {0, 2}, tun},
    };
    for (const Row& row : rows) {
        // Compares with "absent" alone, not with the value, so a decode function must return that
        // exact word for an attribute that was not kept.
        EXPECT_NE(row.decode(row.type, Payload(row.good)), "absent") << row.what << ": not kept at its size";
        for (std::size_t size : row.bad)
            EXPECT_EQ(row.decode(row.type, Payload(size)), "absent") << row.what << " of " << size << " bytes";
    }
}

}  // namespace

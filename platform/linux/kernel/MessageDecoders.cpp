/*
 * Turns rtnetlink messages, one at a time, into records of a KernelSnapshot. A decoder takes the
 * fixed header first, drops the message if the header rules it out, then looks up the attributes
 * its policy table keeps and appends to its own list in the snapshot. The five decoders share one
 * signature, so a dump loop can take whichever fits as a function pointer. They hold no state
 * between calls and only append, so clearing the snapshot before a repeated dump is up to the
 * caller.
 */
#include "platform/linux/kernel/MessageDecoders.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/linux/kernel/Attributes.h"
#include "platform/linux/kernel/DumpAnswer.h"

namespace linux_platform {
namespace {

// The fixed header of a message, when the message is long enough to hold it.
template <typename Header>
const Header* FixedHeader(const nlmsghdr* message)
{
    // The size compared includes the 16 bytes of the netlink header: for the 12 bytes of rtmsg a
    // message needs at least 28, and one of 27 gives null.
    if (message->nlmsg_len < mnl_nlmsg_size(sizeof(Header)))
        return nullptr;
    return static_cast<const Header*>(mnl_nlmsg_get_payload(message));
}

// What each decoder keeps of its messages, each attribute with its rule.
constexpr auto LinkPolicy = PolicyOf<IFLA_MAX>({{IFLA_IFNAME, TextAttribute},
                                                {IFLA_IFALIAS, TextAttribute},
                                                {IFLA_ADDRESS, BytesAttribute},
                                                {IFLA_LINKINFO, NestAttribute}});
constexpr auto LinkInfoPolicy = PolicyOf<IFLA_INFO_MAX>({{IFLA_INFO_KIND, TextAttribute}, {IFLA_INFO_DATA, NestAttribute}});
constexpr auto TunPolicy = PolicyOf<IFLA_TUN_MAX>({{IFLA_TUN_TYPE, U8Attribute}});
constexpr auto AddressPolicy = PolicyOf<IFA_MAX>({{IFA_LOCAL, U32Attribute},
                                                  {IFA_ADDRESS, U32Attribute},
                                                  {IFA_CACHEINFO, StructAttribute<ifa_cacheinfo>}});
// Serves twice: for the route message itself and for the attributes inside each hop of
// RTA_MULTIPATH. That attribute is kept as bytes because it holds rtnexthop records, not a plain
// run of attributes.
constexpr auto RoutePolicy = PolicyOf<RTA_MAX>({{RTA_TABLE, U32Attribute},
                                                {RTA_OIF, U32Attribute},
                                                {RTA_GATEWAY, U32Attribute},
                                                {RTA_PRIORITY, U32Attribute},
                                                {RTA_NH_ID, U32Attribute},
                                                {RTA_DST, U32Attribute},
                                                {RTA_MULTIPATH, BytesAttribute}});
constexpr auto RulePolicy = PolicyOf<FRA_MAX>({{FRA_TABLE, U32Attribute},
                                              {FRA_PRIORITY, U32Attribute},
                                              {FRA_L3MDEV, U8Attribute}});
constexpr auto NexthopPolicy = PolicyOf<NHA_MAX>({{NHA_ID, U32Attribute},
                                                  {NHA_OIF, U32Attribute},
                                                  {NHA_GATEWAY, U32Attribute},
                                                  {NHA_GROUP, BytesAttribute}});

// The link's kind and, for a tun device, its type.
void ReadLinkInfo(const nlattr* linkInfo, Link& link)
{
    Attributes<IFLA_INFO_MAX> info(LinkInfoPolicy);
    info.OfNest(linkInfo);
    link.kind = info.Text(IFLA_INFO_KIND).value_or("");
    // What the numbers inside IFLA_INFO_DATA mean depends on the link's kind, so they are read as
    // tun attributes only once the kind is known to be "tun".
    if (const nlattr* data = info[IFLA_INFO_DATA]; data != nullptr && link.kind == "tun") {
        Attributes<IFLA_TUN_MAX> tun(TunPolicy);
        if (const nlattr* type = tun.OfNest(data)[IFLA_TUN_TYPE])
            link.tunType = *static_cast<const std::uint8_t*>(mnl_attr_get_payload(type));
    }
}

// The gateways of a multipath route (RTA_MULTIPATH): one entry per next hop
// that has one, each hop's attributes read through the route's table.
void ReadMultipathGateways(const nlattr* multipath, const Route& of, KernelSnapshot& snapshot)
{
    const auto* bytes = static_cast<const char*>(mnl_attr_get_payload(multipath));
    std::size_t remaining = mnl_attr_get_payload_len(multipath);
    while (remaining >= sizeof(rtnexthop)) {
        rtnexthop hop;
        std::memcpy(&hop, bytes, sizeof hop);
        // A length below the header's 8 bytes could be 0 and never move the loop on; one above
        // what remains would read past the attribute. Either ends the walk, and the hops already
        // added stay.
        if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > remaining)
            return;
        // The next hop's own attributes follow its header.
        std::size_t header = RTNH_ALIGN(sizeof(rtnexthop));
        // A hop of exactly 8 bytes is a bare header, with a link but no attributes, and adds no
        // entry. One of 16 bytes has room for one attribute with a 4-byte value, such as an IPv4
        // gateway.
        if (hop.rtnh_len > header) {
            Attributes<RTA_MAX> attributes(RoutePolicy);
            if (std::optional<std::uint32_t> gateway = attributes.OfPayload(bytes + header, hop.rtnh_len - header)
                                                           .U32(RTA_GATEWAY)) {
                // The copy keeps the route's destination, table, metric, type and nexthop id; only
                // link and gateway are the hop's own.
                Route route = of;
                route.index = static_cast<std::uint32_t>(hop.rtnh_ifindex);
                route.gateway = *gateway;
                // True where the route names a nexthop object and the message lists its hops as
                // well.
                route.spelledOut = of.nexthopId != 0;
                snapshot.routes.push_back(route);
            }
        }
        // Hops start on 4-byte boundaries, but the last may come without its padding, so the step
        // can exceed what remains. Testing before subtracting keeps the unsigned count from
        // wrapping. With two hops of 16 bytes, 32 remain, then 16, and there the second step ends
        // the walk.
        std::size_t step = RTNH_ALIGN(hop.rtnh_len);
        if (step >= remaining)
            return;
        bytes += step;
        remaining -= step;
    }
}

}  // namespace

void ReadLinkMessage(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    const auto* header = FixedHeader<ifinfomsg>(message);
    // The index is signed in the header; ruling out zero and negatives here makes the later cast
    // to unsigned harmless.
    if (header == nullptr || header->ifi_index <= 0)
        return;
    Attributes<IFLA_MAX> attributes(LinkPolicy, message, sizeof(ifinfomsg));

    Link link;
    link.index = static_cast<std::uint32_t>(header->ifi_index);
    link.flags = header->ifi_flags;
    link.hardwareType = header->ifi_type;
    link.name = attributes.Text(IFLA_IFNAME).value_or("");
    link.alias = attributes.Text(IFLA_IFALIAS).value_or("");
    if (const nlattr* address = attributes[IFLA_ADDRESS]) {
        const auto* bytes = static_cast<const std::uint8_t*>(mnl_attr_get_payload(address));
        // The length is the attribute's own, as not every link type has a 6-byte address.
        link.hardwareAddress.assign(bytes, bytes + mnl_attr_get_payload_len(address));
    }
    if (const nlattr* info = attributes[IFLA_LINKINFO])
        ReadLinkInfo(info, link);
    if (!link.name.empty())
        snapshot.links.push_back(std::move(link));
}

void ReadAddressMessage(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    const auto* header = FixedHeader<ifaddrmsg>(message);
    if (header == nullptr || header->ifa_family != AF_INET || header->ifa_prefixlen > 32)
        return;
    Attributes<IFA_MAX> attributes(AddressPolicy, message, sizeof(ifaddrmsg));

    Address address;
    address.index = header->ifa_index;
    address.prefixLength = header->ifa_prefixlen;
    // Both are kept, each possibly absent: on a point-to-point link IFA_LOCAL is the interface's
    // own address and IFA_ADDRESS the peer's.
    address.local = attributes.U32(IFA_LOCAL);
    address.ifaAddress = attributes.U32(IFA_ADDRESS);
    if (!address.local && !address.ifaAddress)
        return;
    if (const nlattr* cache = attributes[IFA_CACHEINFO]) {
        ifa_cacheinfo lifetimes;
        std::memcpy(&lifetimes, mnl_attr_get_payload(cache), sizeof lifetimes);
        address.validLifetime = lifetimes.ifa_valid;
    }
    snapshot.addresses.push_back(address);
}

void ReadRouteMessage(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    const auto* header = FixedHeader<rtmsg>(message);
    if (header == nullptr || header->rtm_family != AF_INET)
        return;
    Attributes<RTA_MAX> attributes(RoutePolicy, message, sizeof(rtmsg));

    Route route;
    route.destination = attributes.U32(RTA_DST).value_or(0);
    route.destinationLength = header->rtm_dst_len;
    // The header's table field has 8 bits, so a table such as 1000 is only told in full by
    // RTA_TABLE; the header is the fallback.
    route.table = attributes.U32(RTA_TABLE).value_or(header->rtm_table);
    route.index = attributes.U32(RTA_OIF).value_or(0);
    std::optional<std::uint32_t> gateway = attributes.U32(RTA_GATEWAY);
    route.gateway = gateway.value_or(0);
    route.metric = attributes.U32(RTA_PRIORITY).value_or(0);
    route.nexthopId = attributes.U32(RTA_NH_ID).value_or(0);
    route.type = header->rtm_type;
    // The route itself goes in before its hops, so a multipath route with two gateways yields
    // three entries. The hops are copied from the local variable, not from the list's element,
    // which a growing list could move.
    snapshot.routes.push_back(route);
    if (const nlattr* multipath = attributes[RTA_MULTIPATH])
        ReadMultipathGateways(multipath, route, snapshot);
}

void ReadRuleMessage(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    const auto* header = FixedHeader<fib_rule_hdr>(message);
    // Other actions, such as blackhole or unreachable, lead to no table.
    if (header == nullptr || header->family != AF_INET || header->action != FR_ACT_TO_TBL)
        return;
    Attributes<FRA_MAX> attributes(RulePolicy, message, sizeof(fib_rule_hdr));

    Rule rule;
    rule.table = attributes.U32(FRA_TABLE).value_or(header->table);
    // The kernel omits the priority when it is 0, as for the rule that looks up the local table
    // first.
    rule.priority = attributes.U32(FRA_PRIORITY).value_or(0);
    // The attribute's presence alone decides; its value is not looked at.
    rule.vrf = attributes[FRA_L3MDEV] != nullptr;
    snapshot.rules.push_back(rule);
}

void ReadNexthopMessage(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    const auto* header = FixedHeader<nhmsg>(message);
    if (header == nullptr)
        return;
    Attributes<NHA_MAX> attributes(NexthopPolicy, message, sizeof(nhmsg));

    Nexthop nexthop;
    nexthop.id = attributes.U32(NHA_ID).value_or(0);
    nexthop.index = attributes.U32(NHA_OIF).value_or(0);
    // Recorded rather than filtered on, since a group comes with AF_UNSPEC. Whoever uses the
    // gateway has to look at the family.
    nexthop.family = header->nh_family;
    nexthop.gateway = attributes.U32(NHA_GATEWAY).value_or(0);
    if (const nlattr* group = attributes[NHA_GROUP]) {
        const auto* members = static_cast<const char*>(mnl_attr_get_payload(group));
        // Each member takes 8 bytes, so a payload of 24 gives three; a trailing partial member is
        // dropped by the division. Only the ids are kept, in the kernel's order, without their
        // weights.
        std::size_t count = mnl_attr_get_payload_len(group) / sizeof(nexthop_grp);
        for (std::size_t i = 0; i < count; ++i) {
            nexthop_grp member;
            std::memcpy(&member, members + i * sizeof member, sizeof member);
            nexthop.group.push_back(member.id);
        }
    }
    // A route without a nexthop object has nexthopId 0, so an object stored under 0 would seem to
    // belong to it.
    if (nexthop.id != 0)
        snapshot.nexthops.push_back(std::move(nexthop));
}

}  // namespace linux_platform

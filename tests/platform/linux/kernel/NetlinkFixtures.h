// rtnetlink dump messages as the kernel sends them, built for tests.
#pragma once

// net/if.h before the kernel headers, which would clash with it after them.
#include <net/if.h>
#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

class Message {
public:
    explicit Message(std::uint16_t type, std::size_t capacity = 8192) : space_(capacity)
    {
        header_ = mnl_nlmsg_put_header(space_.data());
        header_->nlmsg_type = type;
        header_->nlmsg_flags = NLM_F_MULTI;
    }
    template <typename Fixed>
    Fixed* Put()
    {
        return static_cast<Fixed*>(mnl_nlmsg_put_extra_header(header_, sizeof(Fixed)));
    }
    void Text(std::uint16_t type, const std::string& text) { mnl_attr_put_strz(header_, type, text.c_str()); }
    void Bytes(std::uint16_t type, const void* data, std::size_t length) { mnl_attr_put(header_, type, length, data); }
    void U32(std::uint16_t type, std::uint32_t value) { mnl_attr_put_u32(header_, type, value); }
    nlattr* Open(std::uint16_t type) { return mnl_attr_nest_start(header_, type); }
    void Close(nlattr* nest) { mnl_attr_nest_end(header_, nest); }
    const nlmsghdr* get() const { return header_; }
    nlmsghdr* get() { return header_; }

private:
    std::vector<char> space_;
    nlmsghdr* header_;
};

inline std::uint32_t IPv4(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

struct LinkFields {
    int index;
    std::string name;
    std::vector<std::uint8_t> address = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::uint16_t type = ARPHRD_ETHER;
    unsigned flags = IFF_UP;
    std::string alias = "";
    std::string kind = "veth";
    int tunType = -1;  // IFLA_TUN_TYPE in the link's data (IFF_TUN, IFF_TAP); -1: none
};

inline Message LinkMessage(const LinkFields& fields)
{
    Message m(RTM_NEWLINK);
    auto* info = m.Put<ifinfomsg>();
    info->ifi_family = AF_UNSPEC;
    info->ifi_index = fields.index;
    info->ifi_type = fields.type;
    info->ifi_flags = fields.flags;
    m.Text(IFLA_IFNAME, fields.name);
    if (!fields.address.empty())
        m.Bytes(IFLA_ADDRESS, fields.address.data(), fields.address.size());
    if (!fields.alias.empty())
        m.Text(IFLA_IFALIAS, fields.alias);
    if (!fields.kind.empty()) {
        nlattr* nest = m.Open(IFLA_LINKINFO);
        m.Text(IFLA_INFO_KIND, fields.kind);
        if (fields.tunType >= 0) {
            nlattr* data = m.Open(IFLA_INFO_DATA);
            std::uint8_t type = static_cast<std::uint8_t>(fields.tunType);
            m.Bytes(IFLA_TUN_TYPE, &type, 1);
            m.Close(data);
        }
        m.Close(nest);
    }
    return m;
}

// Valid lifetime in seconds; 0xFFFFFFFF never runs out.
inline Message AddressMessage(int index, const char* address, unsigned prefix, std::uint32_t valid = 0xFFFFFFFFu,
                              bool secondary = false)
{
    Message m(RTM_NEWADDR);
    auto* info = m.Put<ifaddrmsg>();
    info->ifa_family = AF_INET;
    info->ifa_prefixlen = prefix;
    info->ifa_index = index;
    info->ifa_flags = (secondary ? IFA_F_SECONDARY : 0) | (valid == 0xFFFFFFFFu ? IFA_F_PERMANENT : 0);
    std::uint32_t a = IPv4(address);
    m.Bytes(IFA_ADDRESS, &a, 4);
    m.Bytes(IFA_LOCAL, &a, 4);
    ifa_cacheinfo lifetimes{valid, valid, 100, 100};
    m.Bytes(IFA_CACHEINFO, &lifetimes, sizeof lifetimes);
    return m;
}

// An IPv4 unicast default route of a table, with its metric; what it goes
// through comes after.
inline Message RouteMessage(std::uint32_t metric, std::uint32_t table)
{
    Message m(RTM_NEWROUTE);
    auto* info = m.Put<rtmsg>();
    info->rtm_family = AF_INET;
    info->rtm_dst_len = 0;
    info->rtm_table = table < 256 ? table : RT_TABLE_COMPAT;
    info->rtm_protocol = RTPROT_STATIC;
    info->rtm_scope = RT_SCOPE_UNIVERSE;
    info->rtm_type = RTN_UNICAST;
    m.U32(RTA_TABLE, table);
    if (metric != 0)
        m.U32(RTA_PRIORITY, metric);
    return m;
}

inline Message DefaultRouteMessage(int oif, const char* gateway, std::uint32_t metric,
                                   std::uint32_t table = RT_TABLE_MAIN)
{
    Message m = RouteMessage(metric, table);
    std::uint32_t g = IPv4(gateway);
    m.Bytes(RTA_GATEWAY, &g, 4);
    m.U32(RTA_OIF, oif);
    return m;
}

// A default route of another type (RTN_BLACKHOLE, ...), with a link and a
// gateway all the same, so that its type alone keeps it from the report.
inline Message TypedDefaultRouteMessage(std::uint8_t type, int oif, const char* gateway, std::uint32_t metric,
                                        std::uint32_t table = RT_TABLE_MAIN)
{
    Message m = DefaultRouteMessage(oif, gateway, metric, table);
    static_cast<rtmsg*>(mnl_nlmsg_get_payload(m.get()))->rtm_type = type;
    return m;
}

// A default route through a link with no gateway ("default dev eth0").
inline Message LinkRouteMessage(int oif, std::uint32_t metric, std::uint32_t table = RT_TABLE_MAIN)
{
    Message m = RouteMessage(metric, table);
    m.U32(RTA_OIF, oif);
    return m;
}

// A route to a prefix other than the default one ("10.1.0.0/16" as
// address and length), as a table's dump holds after its default routes.
inline Message PrefixRouteMessage(const char* destination, unsigned length, std::uint32_t table = RT_TABLE_MAIN)
{
    Message m = RouteMessage(0, table);
    auto* info = static_cast<rtmsg*>(mnl_nlmsg_get_payload(m.get()));
    info->rtm_dst_len = static_cast<unsigned char>(length);
    std::uint32_t d = IPv4(destination);
    m.Bytes(RTA_DST, &d, 4);
    return m;
}

// An IPv4 rule: "ip rule add priority PRIORITY lookup TABLE", or another action.
inline Message RuleMessage(std::uint32_t priority, std::uint32_t table, std::uint8_t action = FR_ACT_TO_TBL,
                           bool vrf = false)
{
    Message m(RTM_NEWRULE);
    auto* rule = m.Put<fib_rule_hdr>();
    rule->family = AF_INET;
    rule->action = action;
    rule->table = static_cast<std::uint8_t>(table < 256 ? table : std::uint32_t{RT_TABLE_COMPAT});
    if (table != 0)
        m.U32(FRA_TABLE, table);
    if (priority != 0)
        m.U32(FRA_PRIORITY, priority);
    if (vrf) {
        std::uint8_t on = 1;
        m.Bytes(FRA_L3MDEV, &on, 1);
    }
    return m;
}

// A default route that names a nexthop object in place of a gateway.
inline Message NexthopRouteMessage(std::uint32_t nexthopId, std::uint32_t metric)
{
    Message m = RouteMessage(metric, RT_TABLE_MAIN);
    m.U32(RTA_NH_ID, nexthopId);
    return m;
}

// One path of a route: the outgoing link and the gateway.
struct Hop {
    int oif;
    const char* gateway;
};

// A route through a nexthop object as the kernel's compatibility mode sends
// it: the object named, and its paths spelt out too, one as the route's own
// gateway and link, several as a multipath attribute.
inline Message CompatNexthopRouteMessage(std::uint32_t nexthopId, std::uint32_t metric, const std::vector<Hop>& hops)
{
    Message m = NexthopRouteMessage(nexthopId, metric);
    if (hops.size() == 1) {
        std::uint32_t g = IPv4(hops[0].gateway);
        m.Bytes(RTA_GATEWAY, &g, 4);
        m.U32(RTA_OIF, hops[0].oif);
        return m;
    }
    std::vector<char> paths;
    for (const Hop& hop : hops) {
        std::uint32_t g = IPv4(hop.gateway);
        rtnexthop header{};
        header.rtnh_len = RTNH_LENGTH(NLA_HDRLEN + 4);
        header.rtnh_ifindex = hop.oif;
        nlattr attribute{static_cast<std::uint16_t>(NLA_HDRLEN + 4), RTA_GATEWAY};
        const char* parts[] = {reinterpret_cast<const char*>(&header), reinterpret_cast<const char*>(&attribute),
                               reinterpret_cast<const char*>(&g)};
        std::size_t sizes[] = {sizeof header, sizeof attribute, 4};
        for (int i = 0; i < 3; ++i)
            paths.insert(paths.end(), parts[i], parts[i] + sizes[i]);
    }
    m.Bytes(RTA_MULTIPATH, paths.data(), paths.size());
    return m;
}

// A nexthop object through a link, with an IPv4 gateway or none.
inline Message NexthopMessage(std::uint32_t id, int oif, const char* gateway)
{
    Message m(RTM_NEWNEXTHOP);
    m.Put<nhmsg>()->nh_family = AF_INET;
    m.U32(NHA_ID, id);
    m.U32(NHA_OIF, oif);
    if (gateway != nullptr) {
        std::uint32_t g = IPv4(gateway);
        m.Bytes(NHA_GATEWAY, &g, 4);
    }
    return m;
}

// A nexthop object through a link to an IPv6 gateway ("nexthop add id 7
// via inet6 fe80::1 dev eth0"), which IPv4 routes may use.
inline Message Ipv6NexthopMessage(std::uint32_t id, int oif, const char* gateway)
{
    Message m(RTM_NEWNEXTHOP);
    m.Put<nhmsg>()->nh_family = AF_INET6;
    m.U32(NHA_ID, id);
    m.U32(NHA_OIF, oif);
    in6_addr address{};
    inet_pton(AF_INET6, gateway, &address);
    m.Bytes(NHA_GATEWAY, &address, sizeof address);
    return m;
}

// Messages in a list, in the order given (a table of cases holds them).
template <typename... Messages>
std::vector<Message> Listed(Messages... messages)
{
    std::vector<Message> listed;
    (listed.push_back(std::move(messages)), ...);
    return listed;
}

// A nexthop group, its members in order.
inline Message NexthopGroupMessage(std::uint32_t id, const std::vector<std::uint32_t>& members)
{
    Message m(RTM_NEWNEXTHOP);
    m.Put<nhmsg>()->nh_family = AF_UNSPEC;
    m.U32(NHA_ID, id);
    std::vector<nexthop_grp> group;
    for (std::uint32_t member : members)
        group.push_back(nexthop_grp{member, 0, 0, 0});
    m.Bytes(NHA_GROUP, group.data(), group.size() * sizeof(nexthop_grp));
    return m;
}

}  // namespace fixtures

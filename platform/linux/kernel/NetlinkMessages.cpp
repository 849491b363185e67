/*
 * Turns the raw bytes of one rtnetlink receive into snapshot entries. ReadDumpAnswer checks the
 * framing of the whole receive, then has libmnl walk it and pass each record to the decoder given
 * by the caller; the end and error messages go to handlers that turn the kernel's result into
 * errno. A decoder checks its fixed header, gathers attributes into a local entry and appends that
 * entry only after the walk, since attributes may come in any order. Entries hold copies, so the
 * receive buffer can be reused afterwards. PastDefaultRoutes reads the same bytes again without
 * touching the snapshot.
 */
#include "platform/linux/kernel/NetlinkMessages.h"

#include "platform/linux/base/CallbackGuard.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/fib_rules.h>
#include <net/if_arp.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/linux/base/CallbackGuard.h"

namespace linux_platform {
namespace {

// The fixed header of a message, when the message is long enough to hold it.
template <typename Header>
const Header* FixedHeader(const nlmsghdr* message)
{
    // The netlink header counts too: for ifinfomsg, 16 bytes of header and 16 of payload, so a
    // message under 32 bytes gives null and its caller drops it.
    if (message->nlmsg_len < mnl_nlmsg_size(sizeof(Header)))
        return nullptr;
    // Points into the receive buffer, so it is valid only until the next receive overwrites it.
    return static_cast<const Header*>(mnl_nlmsg_get_payload(message));
}

// A lifetime that never runs out: an address configured by hand.
constexpr std::uint32_t InfiniteLifetime = 0xFFFFFFFFu;

// Visits each attribute from `first` that lies wholly before `end`.
template <typename Visit>
void ForEachAttributeIn(const void* first, const void* end, Visit visit)
{
    const auto* attribute = static_cast<const nlattr*>(first);
    // The distance to the end is signed on purpose. Stepping to the next attribute rounds up to 4
    // bytes, so after a last attribute of 6 bytes with no padding the position is 2 past the end;
    // the distance is then -2, and mnl_attr_ok refuses it before reading anything.
    while (mnl_attr_ok(attribute, static_cast<int>(static_cast<const char*>(end) -
                                                   reinterpret_cast<const char*>(attribute)))) {
        visit(attribute);
        attribute = mnl_attr_next(attribute);
    }
}

// The attributes after a message's fixed header.
template <typename Header, typename Visit>
void ForEachAttribute(const nlmsghdr* message, Visit visit)
{
    ForEachAttributeIn(mnl_nlmsg_get_payload_offset(message, sizeof(Header)), mnl_nlmsg_get_payload_tail(message),
                       visit);
}

template <typename Visit>
void ForEachNestedAttribute(const nlattr* nest, Visit visit)
{
    // The nest's own length bounds the walk, so a malformed inner attribute cannot lead it into
    // the attributes that follow the nest.
    const char* payload = static_cast<const char*>(mnl_attr_get_payload(nest));
    ForEachAttributeIn(payload, payload + mnl_attr_get_payload_len(nest), visit);
}

// The precondition of U32. A longer payload passes as well, and only its first four bytes are then
// used.
bool IsU32(const nlattr* attribute)
{
    return mnl_attr_get_payload_len(attribute) >= sizeof(std::uint32_t);
}

std::uint32_t U32(const nlattr* attribute)
{
    std::uint32_t value;
    // Copied byte for byte without conversion: ids and metrics are in host order, while IPv4
    // addresses stay in network order. The copy also avoids relying on the payload's alignment.
    std::memcpy(&value, mnl_attr_get_payload(attribute), sizeof value);
    return value;
}

// A string attribute, up to its terminator or its end, whichever comes first.
std::string Text(const nlattr* attribute)
{
    const char* text = static_cast<const char*>(mnl_attr_get_payload(attribute));
    // The length limit matters because a payload may lack its terminator; an empty payload gives
    // an empty string.
    return std::string(text, strnlen(text, mnl_attr_get_payload_len(attribute)));
}

// The kernel's link kind, but "tap" for a tun device in tap mode, as ip
// -d link tells them apart ("tun type tap"): the device's type where the
// kernel gives it, else its hardware type (a tap carries Ethernet frames).
std::string LinkKind(const nlattr* linkInfo, std::uint16_t hardwareType)
{
    std::string kind;
    // Kept apart from a value of 0, so that a missing type can fall back to the hardware type
    // while a type that was given has the last word.
    std::optional<std::uint8_t> tunType;
    ForEachNestedAttribute(linkInfo, [&](const nlattr* attribute) {
        if (mnl_attr_get_type(attribute) == IFLA_INFO_KIND)
            kind = Text(attribute);
        else if (mnl_attr_get_type(attribute) == IFLA_INFO_DATA)
            ForEachNestedAttribute(attribute, [&](const nlattr* data) {
                // The numbers inside IFLA_INFO_DATA mean different things for different link
                // kinds, so a value picked up here counts only once the kind has turned out to be
                // "tun". That is why the decision waits until both walks are over.
                if (mnl_attr_get_type(data) == IFLA_TUN_TYPE && mnl_attr_get_payload_len(data) >= 1)
                    tunType = *static_cast<const std::uint8_t*>(mnl_attr_get_payload(data));
            });
    });
    if (kind == "tun" && (tunType ? *tunType == IFF_TAP : hardwareType == ARPHRD_ETHER))
        return "tap";
    return kind;
}

}  // namespace

// Checks that the message lengths lead exactly through the receive. Going through it first means a
// bad length near the end rejects the receive before any record of it is read.
bool WellFramed(const void* bytes, std::size_t length)
{
    const char* at = static_cast<const char*>(bytes);
    while (length >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, at, sizeof header);
        // A length below the header size could stop the walk from advancing (0 would loop
        // forever), and one above what is left would reach past the receive.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length)
            return false;
        std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        // The last message may come without its padding: with 21 bytes left and a length of 21,
        // the step is 24. Subtracting it would wrap the unsigned length around to a huge value.
        if (step >= length)
            return true;
        at += step;
        length -= step;
    }
    // One to fifteen bytes left over cannot be a message, so they fail the check. An empty receive
    // passes.
    return length == 0;
}

void ReadLinkMessage(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    const auto* header = FixedHeader<ifinfomsg>(message);
    // Interface indexes start at 1. Refusing zero and negative ones here also keeps the cast to
    // unsigned below from making a huge index.
    if (header == nullptr || header->ifi_index <= 0)
        return;

    Link link;
    link.index = static_cast<std::uint32_t>(header->ifi_index);
    link.flags = header->ifi_flags;
    // Set before the attributes are walked, because LinkKind needs it as its fallback.
    link.hardwareType = header->ifi_type;
    ForEachAttribute<ifinfomsg>(message, [&](const nlattr* attribute) {
        switch (mnl_attr_get_type(attribute)) {
        case IFLA_IFNAME:
            link.name = Text(attribute);
            break;
        case IFLA_IFALIAS:
            link.alias = Text(attribute);
            break;
        case IFLA_ADDRESS: {
            const auto* bytes = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attribute));
            // Takes whatever length the link has: 6 bytes for Ethernet, other lengths for other
            // hardware, none for an empty attribute.
            link.hardwareAddress.assign(bytes, bytes + mnl_attr_get_payload_len(attribute));
            break;
        }
        case IFLA_LINKINFO:
            link.kind = LinkKind(attribute, link.hardwareType);
            break;
        }
    });
    if (!link.name.empty())
        snapshot.links.push_back(std::move(link));
}

void ReadAddressMessage(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    const auto* header = FixedHeader<ifaddrmsg>(message);
    if (header == nullptr || header->ifa_family != AF_INET || header->ifa_prefixlen > 32)
        return;

    Address address;
    address.index = header->ifa_index;
    address.prefixLength = header->ifa_prefixlen;
    // Both addresses are noted first and chosen between after the walk, so the result does not
    // depend on which attribute comes first.
    bool haveLocal = false, havePeer = false;
    std::uint32_t peer = 0;
    ForEachAttribute<ifaddrmsg>(message, [&](const nlattr* attribute) {
        switch (mnl_attr_get_type(attribute)) {
        case IFA_LOCAL:
            if (IsU32(attribute)) {
                address.address = U32(attribute);
                haveLocal = true;
            }
            break;
        case IFA_ADDRESS:
            if (IsU32(attribute)) {
                peer = U32(attribute);
                havePeer = true;
            }
            break;
        case IFA_CACHEINFO:
            if (mnl_attr_get_payload_len(attribute) >= sizeof(ifa_cacheinfo)) {
                ifa_cacheinfo lifetimes;
                std::memcpy(&lifetimes, mnl_attr_get_payload(attribute), sizeof lifetimes);
                // A valid lifetime of 3600 seconds marks the address as finite, 0xFFFFFFFF does
                // not. Without this attribute the field keeps its default.
                address.finiteLifetime = lifetimes.ifa_valid != InfiniteLifetime;
            }
            break;
        }
    });
    // IFA_LOCAL is this end; IFA_ADDRESS alone is the address where there is no peer.
    if (!haveLocal && !havePeer)
        return;
    if (!haveLocal)
        address.address = peer;
    snapshot.addresses.push_back(address);
}

namespace {

// The gateways of a multipath route: one entry per next hop that has one.
void ReadNextHops(const nlattr* multipath, const DefaultRoute& of, KernelSnapshot& snapshot)
{
    const auto* bytes = static_cast<const char*>(mnl_attr_get_payload(multipath));
    std::size_t remaining = mnl_attr_get_payload_len(multipath);
    // Two hops that carry just a gateway take 16 bytes each (8 of header, 8 of attribute), so 32
    // remain at first, then 16, and the second step ends the walk.
    while (remaining >= sizeof(rtnexthop)) {
        rtnexthop hop;
        std::memcpy(&hop, bytes, sizeof hop);
        // A bad hop length ends the walk, but gateways appended from earlier hops stay in the
        // snapshot.
        if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > remaining)
            return;
        // The next hop's own attributes follow its header.
        std::size_t offset = RTNH_ALIGN(sizeof(rtnexthop));
        while (offset + sizeof(nlattr) <= hop.rtnh_len) {
            nlattr attribute;
            std::memcpy(&attribute, bytes + offset, sizeof attribute);
            // The minimum length guarantees that the offset moves on. A bad attribute ends only
            // this hop; the hop's own length still leads to the next one.
            if (attribute.nla_len < sizeof(nlattr) || offset + attribute.nla_len > hop.rtnh_len)
                break;
            // The mask takes off the flag bits that share the type field, which would otherwise
            // hide a gateway attribute.
            if ((attribute.nla_type & NLA_TYPE_MASK) == RTA_GATEWAY && attribute.nla_len >= sizeof(nlattr) + 4) {
                DefaultRoute route;
                route.index = static_cast<std::uint32_t>(hop.rtnh_ifindex);
                std::memcpy(&route.gateway, bytes + offset + sizeof(nlattr), 4);
                // Metric, table and nexthop id belong to the route as a whole; link and gateway
                // come from the hop.
                route.metric = of.metric;
                route.table = of.table;
                route.nexthopId = of.nexthopId;
                // Set when the route also names a nexthop object. ReadRouteMessage has then
                // already added an entry for the id itself, so a route with id 7 and two gateways
                // gives three entries, and this flag tells the two apart from the one.
                route.spelledOut = of.nexthopId != 0;
                snapshot.routes.push_back(route);
            }
            offset += NLA_ALIGN(attribute.nla_len);
        }
        std::size_t step = RTNH_ALIGN(hop.rtnh_len);
        if (step >= remaining)
            return;
        bytes += step;
        remaining -= step;
    }
}

}  // namespace

void ReadRouteMessage(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    const auto* header = FixedHeader<rtmsg>(message);
    if (header == nullptr || header->rtm_family != AF_INET || header->rtm_dst_len != 0 ||
        header->rtm_type != RTN_UNICAST)
        return;

    DefaultRoute route;
    // The header's table field has only 8 bits. RTA_TABLE replaces it below when present, which is
    // how a table such as 1000 is known.
    route.table = header->rtm_table;
    bool haveGateway = false;
    const nlattr* multipath = nullptr;
    ForEachAttribute<rtmsg>(message, [&](const nlattr* attribute) {
        switch (mnl_attr_get_type(attribute)) {
        case RTA_TABLE:
            if (IsU32(attribute))
                route.table = U32(attribute);
            break;
        case RTA_OIF:
            if (IsU32(attribute))
                route.index = U32(attribute);
            break;
        case RTA_GATEWAY:
            if (IsU32(attribute)) {
                route.gateway = U32(attribute);
                haveGateway = true;
            }
            break;
        case RTA_PRIORITY:
            if (IsU32(attribute))
                route.metric = U32(attribute);
            break;
        case RTA_MULTIPATH:
            // Only remembered here: the hops inherit the metric and table, and those attributes
            // may still follow.
            multipath = attribute;
            break;
        case RTA_NH_ID:
            if (IsU32(attribute))
                route.nexthopId = U32(attribute);
            break;
        }
    });
    // A gateway needs a link to go with it, while a nexthop id is enough alone because link and
    // gateway can come from the nexthop dump. A plain multipath route has neither at this level
    // and adds entries only through its hops.
    if ((haveGateway && route.index != 0) || route.nexthopId != 0)
        snapshot.routes.push_back(route);
    if (multipath != nullptr)
        ReadNextHops(multipath, route, snapshot);
}

void ReadRuleMessage(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    const auto* header = FixedHeader<fib_rule_hdr>(message);
    if (header == nullptr || header->family != AF_INET || header->action != FR_ACT_TO_TBL)
        return;
    Rule rule;
    // As with routes, the 8-bit field is a first value that FRA_TABLE replaces when the attribute
    // is there.
    rule.table = header->table;
    bool chosenByTheKernel = false;
    ForEachAttribute<fib_rule_hdr>(message, [&](const nlattr* attribute) {
        switch (mnl_attr_get_type(attribute)) {
        case FRA_TABLE:
            if (IsU32(attribute))
                rule.table = U32(attribute);
            break;
        case FRA_PRIORITY:
            if (IsU32(attribute))
                rule.priority = U32(attribute);
            break;
        case FRA_L3MDEV:
            chosenByTheKernel = true;
            break;
        }
    });
    // A VRF rule's table is the device's, known only while a packet is routed.
    if (rule.table != RT_TABLE_UNSPEC && !chosenByTheKernel)
        snapshot.rules.push_back(rule);
}

bool PastDefaultRoutes(const void* bytes, std::size_t length, std::uint32_t table)
{
    // When in doubt the answer is false, which only means that the dump is read further.
    if (!WellFramed(bytes, length))
        return false;
    const auto* message = static_cast<const nlmsghdr*>(bytes);
    int remaining = static_cast<int>(length);
    for (; mnl_nlmsg_ok(message, remaining); message = mnl_nlmsg_next(message, &remaining)) {
        const auto* header = message->nlmsg_type == RTM_NEWROUTE ? FixedHeader<rtmsg>(message) : nullptr;
        if (header == nullptr || header->rtm_family != AF_INET)
            continue;
        std::uint32_t routeTable = header->rtm_table, destination = 0;
        ForEachAttribute<rtmsg>(message, [&](const nlattr* attribute) {
            if (mnl_attr_get_type(attribute) == RTA_TABLE && IsU32(attribute))
                routeTable = U32(attribute);
            else if (mnl_attr_get_type(attribute) == RTA_DST && IsU32(attribute))
                destination = U32(attribute);
        });
        // The table is compared too, so a route of another table in the same receive does not
        // count.
        if (routeTable == table && destination != 0)
            return true;
    }
    return false;
}

void ReadNexthopMessage(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    const auto* header = FixedHeader<nhmsg>(message);
    if (header == nullptr)
        return;

    Nexthop nexthop;
    ForEachAttribute<nhmsg>(message, [&](const nlattr* attribute) {
        switch (mnl_attr_get_type(attribute)) {
        case NHA_ID:
            if (IsU32(attribute))
                nexthop.id = U32(attribute);
            break;
        case NHA_OIF:
            if (IsU32(attribute))
                nexthop.index = U32(attribute);
            break;
        case NHA_GATEWAY:
            // An IPv6 gateway has no place in the report's IPv4 fields.
            if (header->nh_family == AF_INET && IsU32(attribute))
                nexthop.gateway = U32(attribute);
            break;
        case NHA_GROUP: {
            const auto* members = static_cast<const char*>(mnl_attr_get_payload(attribute));
            // Whole members only: at 8 bytes each, a payload of 20 gives two and the last 4 bytes
            // are ignored. The group keeps the members' ids in the kernel's order, without their
            // weights.
            std::size_t count = mnl_attr_get_payload_len(attribute) / sizeof(nexthop_grp);
            for (std::size_t i = 0; i < count; ++i) {
                nexthop_grp member;
                std::memcpy(&member, members + i * sizeof member, sizeof member);
                nexthop.group.push_back(member.id);
            }
            break;
        }
        }
    });
    // Routes and groups refer to a nexthop by its id, so one without an id could not be found.
    if (nexthop.id != 0)
        snapshot.nexthops.push_back(std::move(nexthop));
}

namespace {

// What libmnl's single data pointer carries to ReadRecord. It lives on ReadDumpAnswer's stack and
// is used only during that one run.
struct Reading {
    void (*read)(const nlmsghdr*, KernelSnapshot&);
    KernelSnapshot* snapshot;
    CallbackGuard guard;  // libmnl calls back: nothing may be thrown through it
};

int ReadRecord(const nlmsghdr* message, void* data)
{
    auto* reading = static_cast<Reading*>(data);
    // If the decoder throws, the guard keeps the exception and the error value makes libmnl stop;
    // ReadDumpAnswer throws it again once libmnl has returned.
    return reading->guard.Run(
        [&] {
            reading->read(message, *reading->snapshot);
            return MNL_CB_OK;
        },
        MNL_CB_ERROR);
}

// The end of a dump carries the dump's own result: a kernel that fails part
// way (out of memory, say) says so there, after the records it managed.
int ReadDumpEnd(const nlmsghdr* message, void*)
{
    if (mnl_nlmsg_get_payload_len(message) >= sizeof(int)) {
        int error;
        std::memcpy(&error, mnl_nlmsg_get_payload(message), sizeof error);
        if (error < 0) {
            // The kernel sends -ENOMEM, for instance, and errno gets ENOMEM, which RunDump then
            // stores as the cause of the failure.
            errno = -error;
            return MNL_CB_ERROR;
        }
    }
    return MNL_CB_STOP;
}

// An error message in place of the answer (a request the kernel refuses).
int ReadDumpError(const nlmsghdr* message, void*)
{
    if (mnl_nlmsg_get_payload_len(message) < sizeof(nlmsgerr)) {
        errno = EBADMSG;
        return MNL_CB_ERROR;
    }
    nlmsgerr error;
    std::memcpy(&error, mnl_nlmsg_get_payload(message), sizeof error);
    // Zero is an acknowledgement, not an error, and ends the answer like a finished dump.
    if (error.error == 0)
        return MNL_CB_STOP;
    errno = error.error < 0 ? -error.error : error.error;
    return MNL_CB_ERROR;
}

}  // namespace

// Appends to the snapshot as it goes: records read before a failure or an interruption remain
// there, and the caller has to discard them.
DumpAnswer ReadDumpAnswer(const void* bytes, std::size_t length, unsigned sequence, unsigned portId,
                          void (*read)(const nlmsghdr*, KernelSnapshot&), KernelSnapshot& snapshot)
{
    if (!WellFramed(bytes, length)) {
        errno = EBADMSG;
        return DumpAnswer::Failed;
    }
    Reading reading{read, &snapshot, {}};
    mnl_cb_t control[NLMSG_MIN_TYPE] = {};
    control[NLMSG_ERROR] = ReadDumpError;
    control[NLMSG_DONE] = ReadDumpEnd;
    // RunDump retries a receive that ended in EINTR, which can leave that value behind. Cleared
    // here, it cannot make a later failure look like an interruption.
    errno = 0;
    // libmnl also compares the sequence and port ids, and returns an error with EINTR when a
    // message carries the kernel's mark of an interrupted dump.
    int result = mnl_cb_run2(bytes, length, sequence, portId, ReadRecord, &reading, control, NLMSG_MIN_TYPE);
    // What a record's reading threw (memory ran out), now that libmnl is left behind.
    reading.guard.RethrowCaught();
    if (result == MNL_CB_STOP)
        return DumpAnswer::Done;
    // EINTR means that the data changed during the dump, which is worth another attempt; for other
    // failures errno is left for the caller to report.
    if (result < 0)
        return errno == EINTR ? DumpAnswer::Interrupted : DumpAnswer::Failed;
    // The receive ended without an end message, so the caller has to receive again.
    return DumpAnswer::More;
}

}  // namespace linux_platform

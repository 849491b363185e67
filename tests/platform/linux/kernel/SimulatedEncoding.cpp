// How the simulated kernel spells its world in messages, as the kernel does.
#include "tests/platform/linux/kernel/SimulatedKernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/platform/linux/kernel/SimulatedKernelDetail.h"

namespace simulation {

// Turns the simulated world's links, addresses, rules, nexthops and routes into rtnetlink
// messages. Each encoder has a fixture build the message, then overwrites its type, so one
// encoding serves dump entries and notices of addition or removal. IPv4 addresses stay in network
// byte order throughout, and pass through dotted text because the fixtures parse strings.
std::string Dotted(std::uint32_t address)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d)
{
    unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                              static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;
}

// Copies only the nlmsg_len bytes in use, not the whole buffer, so the message must be finished
// first.
std::vector<char> Bytes(const Message& message)
{
    const auto* at = reinterpret_cast<const char*>(message.get());
    return {at, at + message.get()->nlmsg_len};
}

Message EncodeLink(const SimLink& link, std::uint16_t type)
{
    fixtures::LinkFields fields{.index = static_cast<int>(link.index), .name = link.name};
    // The index's low 16 bits end the address: index 258 gives 02:00:00:00:01:02.
    fields.address = {0x02, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(link.index >> 8),
                      static_cast<std::uint8_t>(link.index)};
    fields.alias = link.alias;
    fields.kind = link.kind;
    if (link.index == 1) {
        fields.type = ARPHRD_LOOPBACK;
        fields.flags = IFF_UP | IFF_LOOPBACK;
        // An empty kind makes LinkMessage leave out IFLA_LINKINFO.
        fields.kind = "";
    }
    Message built = fixtures::LinkMessage(fields);
    // The fixture's 8192 bytes cannot hold 70 alternative names: each takes 4 + 121 bytes, padded
    // to 128, so 8960 in all.
    Message m(type, 16384);
    // The copied header brings its nlmsg_len along, so attributes added later land after the
    // copied ones.
    std::memcpy(m.get(), built.get(), built.get()->nlmsg_len);
    m.get()->nlmsg_type = type;
    if (link.alternativeNames > 0) {
        nlattr* names = m.Open(IFLA_PROP_LIST | NLA_F_NESTED);
        for (int i = 0; i < link.alternativeNames; ++i) {
            std::string name = "alt" + std::to_string(link.index) + "x" + std::to_string(i);
            m.Text(IFLA_ALT_IFNAME, name + std::string(120 - name.size(), 'n'));
        }
        m.Close(names);
    }
    return m;
}

Message EncodeAddress(const SimAddress& address, std::uint16_t type)
{
    Message m = fixtures::AddressMessage(static_cast<int>(address.index), Dotted(address.local).c_str(),
                                         address.prefixLength);
    m.get()->nlmsg_type = type;
    return m;
}

Message EncodeRule(const SimRule& rule, std::uint16_t type)
{
    Message m = fixtures::RuleMessage(rule.priority, rule.table);
    m.get()->nlmsg_type = type;
    return m;
}

Message EncodeNexthop(const SimNexthop& nexthop, std::uint16_t type)
{
    Message m = fixtures::NexthopMessage(nexthop.id, static_cast<int>(nexthop.index), Dotted(nexthop.gateway).c_str());
    m.get()->nlmsg_type = type;
    return m;
}

Message EncodeRoute(const SimRoute& route, std::uint16_t type)
{
    // The nexthop object stands in for gateway and link; this form is always a default route of
    // the main table.
    if (route.nexthopId != 0) {
        Message m = fixtures::NexthopRouteMessage(route.nexthopId, route.metric);
        m.get()->nlmsg_type = type;
        return m;
    }
    // A prefix route carries only destination, length and table: its metric, gateway and link are
    // not sent.
    Message m = route.destinationLength == 0
                    ? fixtures::DefaultRouteMessage(static_cast<int>(route.index), Dotted(route.gateway).c_str(),
                                                    route.metric, route.table)
                    : fixtures::PrefixRouteMessage(Dotted(route.destination).c_str(), route.destinationLength,
                                                   route.table);
    m.get()->nlmsg_type = type;
    return m;
}

}  // namespace simulation

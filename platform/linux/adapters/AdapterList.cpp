#include "platform/linux/adapters/AdapterList.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/linux/Ipv4Text.h"
#include "platform/linux/adapters/InterfaceTypes.h"
#include "platform/linux/adapters/RoutingTables.h"

namespace linux_platform {

namespace {

// Groups within groups are not made by the kernel; the depth bound keeps a
// malformed answer from looping.
constexpr int NexthopDepth = 2;

// The link and gateway of each path of a route: its own, or those of its
// nexthop object, one per member of a group. What the kernel's compatibility
// mode spells out beside the object counts only when the object itself is
// not known (its dump refused), so each path comes once in either mode.
template <typename Emit>
void ResolveRoute(const DefaultRoute& route, const std::unordered_map<std::uint32_t, const Nexthop*>& nexthops,
                  Emit emit)
{
    if (route.nexthopId == 0) {
        emit(route);
        return;
    }
    if (!nexthops.contains(route.nexthopId)) {
        if (route.index != 0 && route.gateway != 0)
            emit(DefaultRoute{route.index, route.gateway, route.metric, route.table, 0, false});
        return;
    }
    if (route.spelledOut)
        return;
    auto resolve = [&](auto& self, std::uint32_t id, int depth) -> void {
        auto found = nexthops.find(id);
        if (found == nexthops.end() || depth > NexthopDepth)
            return;
        const Nexthop& nexthop = *found->second;
        if (nexthop.group.empty()) {
            if (nexthop.index != 0 && nexthop.gateway != 0)
                emit(DefaultRoute{nexthop.index, nexthop.gateway, route.metric, route.table, 0, false});
            return;
        }
        for (std::uint32_t member : nexthop.group)
            self(self, member, depth + 1);
    };
    resolve(resolve, route.nexthopId, 0);
}

}  // namespace

std::vector<Adapter> JoinSnapshot(const KernelSnapshot& snapshot)
{
    std::vector<Adapter> adapters;
    adapters.reserve(snapshot.links.size());
    for (const Link& link : snapshot.links)
        if (!(link.flags & IFF_LOOPBACK))
            adapters.push_back(Adapter{&link, {}, {}});
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const Adapter& a, const Adapter& b) { return a.link->index < b.link->index; });

    std::unordered_map<std::uint32_t, Adapter*> byIndex;
    byIndex.reserve(adapters.size());
    for (Adapter& adapter : adapters)
        byIndex.emplace(adapter.link->index, &adapter);

    for (const Address& address : snapshot.addresses)
        if (auto found = byIndex.find(address.index); found != byIndex.end())
            found->second->addresses.push_back(&address);

    std::unordered_map<std::uint32_t, const Nexthop*> nexthops;
    nexthops.reserve(snapshot.nexthops.size());
    for (const Nexthop& nexthop : snapshot.nexthops)
        nexthops.emplace(nexthop.id, &nexthop);

    // A table's place among those the rules look up ranks its routes.
    std::vector<std::uint32_t> tables = TablesLookedUp(snapshot);
    std::unordered_map<std::uint32_t, std::uint32_t> rankOf;
    for (std::size_t i = 0; i < tables.size(); ++i)
        rankOf.emplace(tables[i], static_cast<std::uint32_t>(i));

    struct Ranked {
        std::uint32_t rank;
        DefaultRoute path;
    };
    std::unordered_map<Adapter*, std::vector<Ranked>> paths;
    for (const DefaultRoute& route : snapshot.routes) {
        auto rank = rankOf.find(route.table);
        if (rank == rankOf.end())
            continue;
        ResolveRoute(route, nexthops, [&](const DefaultRoute& path) {
            if (auto found = byIndex.find(path.index); found != byIndex.end())
                paths[found->second].push_back({rank->second, path});
        });
    }
    for (auto& [adapter, ranked] : paths) {
        std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
            return a.rank != b.rank ? a.rank < b.rank : a.path.metric < b.path.metric;
        });
        // The first table and metric that reach a gateway place it; it is listed once.
        for (const Ranked& entry : ranked)
            if (std::none_of(adapter->gateways.begin(), adapter->gateways.end(),
                             [&](const DefaultRoute& listed) { return listed.gateway == entry.path.gateway; }))
                adapter->gateways.push_back(entry.path);
    }
    return adapters;
}

namespace {

// Entries of a list beyond its head, which lies in the record.
std::size_t FurtherEntries(std::size_t count)
{
    return count > 1 ? count - 1 : 0;
}

}  // namespace

std::size_t RequiredSize(const std::vector<Adapter>& adapters)
{
    std::size_t size = adapters.size() * sizeof(IP_ADAPTER_INFO);
    for (const Adapter& adapter : adapters)
        size += (FurtherEntries(adapter.addresses.size()) + FurtherEntries(adapter.gateways.size())) *
                sizeof(IP_ADDR_STRING);
    return size;
}

void CopyText(char* field, std::size_t capacity, const std::string& text)
{
    std::size_t length = std::min(text.size(), capacity - 1);
    if (length < text.size())
        // Back off to the first byte of the character that would be split.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

namespace {

std::uint32_t Mask(unsigned prefixLength)
{
    return htonl(prefixLength == 0 ? 0 : ~0u << (32 - prefixLength));
}

// A gateway's entry carries a host mask.
constexpr std::uint32_t HostMask = 0xFFFFFFFFu;

void SetEntry(IP_ADDR_STRING& entry, std::uint32_t address, std::uint32_t mask)
{
    entry.Next = nullptr;
    CopyText(entry.IpAddress.String, sizeof entry.IpAddress.String, DottedIPv4(address));
    CopyText(entry.IpMask.String, sizeof entry.IpMask.String, DottedIPv4(mask));
}

// The list's head lies in the record; the rest go to `spare`, chained in order.
template <typename Item, typename Fill>
void LayList(IP_ADDR_STRING& head, const std::vector<Item>& items, IP_ADDR_STRING*& spare, Fill fill)
{
    if (items.empty()) {
        SetEntry(head, 0, 0);
        return;
    }
    IP_ADDR_STRING* last = &head;
    fill(head, items[0]);
    for (std::size_t i = 1; i < items.size(); ++i) {
        IP_ADDR_STRING* entry = spare++;
        fill(*entry, items[i]);
        last->Next = entry;
        last = entry;
    }
}

std::string Description(const Link& link, MachineFacts& facts)
{
    if (!link.alias.empty())
        return link.alias;
    if (!link.kind.empty())
        return link.kind;
    if (std::string hardware = facts.hardwareName(link); !hardware.empty())
        return hardware;
    if (std::string driver = facts.driverName(link); !driver.empty())
        return driver;
    return link.name;
}

void LayRecord(const Adapter& adapter, MachineFacts& facts, IP_ADAPTER_INFO& record, IP_ADDR_STRING*& spare)
{
    const Link& link = *adapter.link;
    std::memset(&record, 0, sizeof record);
    record.ComboIndex = 0;
    CopyText(record.AdapterName, sizeof record.AdapterName, link.name);
    CopyText(record.Description, sizeof record.Description, Description(link, facts));
    record.AddressLength = static_cast<UINT>(std::min(link.hardwareAddress.size(), sizeof record.Address));
    std::copy_n(link.hardwareAddress.begin(), record.AddressLength, record.Address);
    record.Index = link.index;
    bool wireless = link.kind.empty() && facts.isWireless(link);
    record.Type = InterfaceTypeOf(link.hardwareType, wireless);

    LayList(record.IpAddressList, adapter.addresses, spare, [](IP_ADDR_STRING& entry, const Address* address) {
        SetEntry(entry, address->address, Mask(address->prefixLength));
    });
    LayList(record.GatewayList, adapter.gateways, spare, [](IP_ADDR_STRING& entry, const DefaultRoute& route) {
        SetEntry(entry, route.gateway, HostMask);
    });

    // DHCP's when a client's current lease holds one of the addresses, or
    // one has a finite lifetime, as clients install leased addresses; the
    // DHCP and WINS servers are those of the first such address's lease.
    record.HaveWins = FALSE;
    for (const Address* address : adapter.addresses) {
        std::optional<LeaseServers> lease = facts.currentLease(link, address->address);
        if (!lease && !address->finiteLifetime)
            continue;
        record.DhcpEnabled = TRUE;
        if (lease && lease->dhcp != 0)
            CopyText(record.DhcpServer.IpAddress.String, sizeof record.DhcpServer.IpAddress.String,
                     DottedIPv4(lease->dhcp));
        if (lease && !lease->wins.empty()) {
            record.HaveWins = TRUE;
            IP_ADDR_STRING* entries[] = {&record.PrimaryWinsServer, &record.SecondaryWinsServer};
            for (std::size_t i = 0; i < lease->wins.size() && i < std::size(entries); ++i)
                CopyText(entries[i]->IpAddress.String, sizeof entries[i]->IpAddress.String,
                         DottedIPv4(lease->wins[i]));
        }
        break;
    }
}

}  // namespace

void LayRecords(const std::vector<Adapter>& adapters, MachineFacts& facts, IP_ADAPTER_INFO* buffer)
{
    IP_ADDR_STRING* spare = reinterpret_cast<IP_ADDR_STRING*>(buffer + adapters.size());
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        LayRecord(adapters[i], facts, buffer[i], spare);
        buffer[i].Next = i + 1 < adapters.size() ? &buffer[i + 1] : nullptr;
    }
}

}  // namespace linux_platform

/*
 * Turns a kernel snapshot into one Adapter per non-loopback link and supplies field rules that
 * read a single link or address. JoinSnapshot sorts the links by index, attaches addresses and
 * paths to them by binary search, and only then derives the address and gateway lists. The
 * adapters keep pointers into the snapshot's links and addresses, so the snapshot must outlive
 * them unchanged.
 */
#include "platform/linux/adapters/AdapterView.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <utility>

#include "platform/linux/adapters/Routes.h"
#include "platform/linux/adapters/StableOrder.h"

namespace linux_platform {

std::vector<Adapter> JoinSnapshot(const KernelSnapshot& snapshot)
{
    // In index order, which the kernel's own order often is already.
    std::vector<Keyed> byIndex;
    byIndex.reserve(snapshot.links.size());
    for (std::size_t i = 0; i < snapshot.links.size(); ++i)
        if (!(snapshot.links[i].flags & IFF_LOOPBACK))
            byIndex.push_back({snapshot.links[i].index, static_cast<std::uint32_t>(i)});
    if (!std::is_sorted(byIndex.begin(), byIndex.end()))
        std::sort(byIndex.begin(), byIndex.end());
    std::vector<Adapter> adapters;
    adapters.reserve(byIndex.size());
    for (const Keyed& entry : byIndex)
        adapters.push_back(Adapter{&snapshot.links[entry.second], {}, {}, {}, {}});
    // The adapter of an index, found in that order.
    auto adapterOf = [&](std::uint32_t index) -> Adapter* {
        // With links 2, 5 and 9, index 5 stops at 5 and matches; index 4 also stops at 5 but gives
        // null, so its address or path is dropped.
        auto found = std::partition_point(adapters.begin(), adapters.end(),
                                          [&](const Adapter& a) { return a.link->index < index; });
        return found != adapters.end() && found->link->index == index ? &*found : nullptr;
    };

    for (const Address& address : snapshot.addresses)
        if (Adapter* adapter = adapterOf(address.index))
            adapter->addresses.push_back(&address);

    for (const Path& path : PathsOf(snapshot))
        if (Adapter* adapter = adapterOf(path.index))
            adapter->paths.push_back(path);
    // Both lists are built from the joined addresses and paths, so this waits until the two loops
    // above are complete.
    for (Adapter& adapter : adapters) {
        adapter.addressList = AddressesOf(adapter);
        adapter.gatewayList = GatewaysOf(adapter);
    }
    return adapters;
}

namespace {

std::uint32_t Mask(unsigned prefixLength)
{
    // Prefix 24 gives 0xFFFFFF00, or 255.255.255.0. Prefix 0 is handled apart because shifting a
    // 32-bit value by 32 is undefined; prefixes must not exceed 32.
    return htonl(prefixLength == 0 ? 0 : ~0u << (32 - prefixLength));
}

// A lifetime that never runs out (INFINITY_LIFE_TIME): an address configured by hand.
constexpr std::uint32_t InfiniteLifetime = 0xFFFFFFFFu;

}  // namespace

std::string NameOf(const Link& link)
{
    return link.name;
}

std::string KindOf(const Link& link)
{
    // A known tun type decides alone; the hardware type counts only without one.
    if (link.kind == "tun" && (link.tunType ? *link.tunType == IFF_TAP : link.hardwareType == ARPHRD_ETHER))
        return "tap";
    return link.kind;
}

std::vector<std::uint8_t> HardwareAddressOf(const Link& link)
{
    return link.hardwareAddress;
}

std::uint32_t IndexOf(const Link& link)
{
    return link.index;
}

std::uint32_t AddressOf(const Address& address)
{
    return address.local.value_or(address.ifaAddress.value_or(0));
}

bool HasFiniteLifetime(const Address& address)
{
    // An absent lifetime counts as not finite.
    return address.validLifetime && *address.validLifetime != InfiniteLifetime;
}

std::vector<Ipv4Entry> AddressesOf(const Adapter& adapter)
{
    std::vector<Ipv4Entry> entries;
    entries.reserve(adapter.addresses.size());
    for (const Address* address : adapter.addresses)
        entries.push_back({AddressOf(*address), Mask(address->prefixLength)});
    return entries;
}

}  // namespace linux_platform

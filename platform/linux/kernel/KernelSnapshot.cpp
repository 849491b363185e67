#include "platform/linux/kernel/KernelSnapshot.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace linux_platform {
namespace {

// What makes an entry the same one in two dumps: a link's index; an
// address's link, local address, IFA_ADDRESS and prefix; a rule's priority and
// table; a route's every field. One type for all, so that one hash table
// serves them.
struct EntryKey {
    std::uint32_t fields[7] = {};
    bool operator==(const EntryKey&) const = default;
};

struct EntryKeyHash {
    std::size_t operator()(const EntryKey& key) const
    {
        std::size_t hash = 0;
        for (std::uint32_t field : key.fields)
            hash = hash * 1000003u ^ field;
        return hash;
    }
};

using KeySet = std::unordered_set<EntryKey, EntryKeyHash>;

EntryKey KeyOf(const Link& link)
{
    return {{link.index}};
}

EntryKey KeyOf(const Address& address)
{
    return {{address.index, address.local.value_or(0), address.ifaAddress.value_or(0), address.prefixLength}};
}

EntryKey KeyOf(const Rule& rule)
{
    return {{rule.priority, rule.table, rule.vrf ? 1u : 0u}};
}

EntryKey KeyOf(const Route& route)
{
    return {{route.index, route.gateway, route.metric, route.table, route.nexthopId,
             route.type | (route.spelledOut ? 0x100u : 0u) | std::uint32_t{route.destinationLength} << 16,
             route.destination}};
}

template <typename Entry>
std::vector<EntryKey> KeysOf(const std::vector<Entry>& entries)
{
    std::vector<EntryKey> keys;
    keys.reserve(entries.size());
    for (const Entry& entry : entries)
        keys.push_back(KeyOf(entry));
    return keys;
}

// Which entries to keep: the first of each key.
std::vector<bool> Firsts(const std::vector<EntryKey>& keys)
{
    KeySet seen;
    std::vector<bool> first(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        first[i] = seen.insert(keys[i]).second;
    return first;
}

template <typename Entry>
void KeepFirsts(std::vector<Entry>& entries)
{
    std::vector<bool> first = Firsts(KeysOf(entries));
    std::size_t i = 0;
    std::erase_if(entries, [&](const Entry&) { return !first[i++]; });
}

// The order of `newer` with each entry of `older` that it lacks, put after
// the entry that came before it in `older` (first, where none did): each
// place as an index into `newer`, or past its end into `older`.
std::vector<std::size_t> MergedOrder(const std::vector<EntryKey>& newer, const std::vector<EntryKey>& older)
{
    std::unordered_map<EntryKey, std::size_t, EntryKeyHash> position;
    for (std::size_t i = 0; i < newer.size(); ++i)
        position.emplace(newer[i], i);
    // What goes after each entry of `newer`; the last slot goes first of all.
    std::vector<std::vector<std::size_t>> after(newer.size() + 1);
    std::size_t anchor = newer.size();
    KeySet added;
    for (std::size_t i = 0; i < older.size(); ++i) {
        if (auto found = position.find(older[i]); found != position.end())
            anchor = found->second;
        else if (added.insert(older[i]).second)
            after[anchor].push_back(newer.size() + i);
    }
    std::vector<std::size_t> order(after[newer.size()]);
    order.reserve(newer.size() + added.size());
    for (std::size_t i = 0; i < newer.size(); ++i) {
        order.push_back(i);
        order.insert(order.end(), after[i].begin(), after[i].end());
    }
    return order;
}

template <typename Entry>
void Merge(std::vector<Entry>& newer, std::vector<Entry>& older)
{
    std::vector<std::size_t> order = MergedOrder(KeysOf(newer), KeysOf(older));
    std::vector<Entry> merged(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        merged[i] = std::move(order[i] < newer.size() ? newer[order[i]] : older[order[i] - newer.size()]);
    newer = std::move(merged);
}

}  // namespace

void DropRepeats(KernelSnapshot& snapshot)
{
    KeepFirsts(snapshot.links);
    KeepFirsts(snapshot.addresses);
    KeepFirsts(snapshot.rules);
    KeepFirsts(snapshot.routes);
}

bool SameEntries(const KernelSnapshot& a, const KernelSnapshot& b, SnapshotPart part)
{
    switch (part) {
    case LinkPart:
        return KeysOf(a.links) == KeysOf(b.links);
    case AddressPart:
        return KeysOf(a.addresses) == KeysOf(b.addresses);
    case RoutePart:
        return KeysOf(a.rules) == KeysOf(b.rules) && KeysOf(a.routes) == KeysOf(b.routes);
    default:
        return false;
    }
}

namespace {

// Whether two entries share a key: their keys' hashes sorted, and the
// entries of equal hashes compared. A walk of thousands is checked at every
// split walk, in a few tens of kilobytes.
template <typename Entry>
bool AnyTwice(const std::vector<Entry>& entries)
{
    std::vector<std::pair<std::size_t, std::uint32_t>> hashes;
    hashes.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        hashes.emplace_back(EntryKeyHash{}(KeyOf(entries[i])), static_cast<std::uint32_t>(i));
    std::sort(hashes.begin(), hashes.end());
    for (std::size_t i = 1; i < hashes.size(); ++i)
        for (std::size_t j = i; j-- > 0 && hashes[j].first == hashes[i].first;)
            if (KeyOf(entries[hashes[j].second]) == KeyOf(entries[hashes[i].second]))
                return true;
    return false;
}

}  // namespace

bool GaveAnEntryTwice(const KernelSnapshot& snapshot, SnapshotPart part)
{
    if (part == LinkPart)
        return AnyTwice(snapshot.links);
    if (part == AddressPart)
        return AnyTwice(snapshot.addresses);
    return false;
}

void MergeWalks(KernelSnapshot& newer, KernelSnapshot older)
{
    Merge(newer.links, older.links);
    Merge(newer.addresses, older.addresses);
    Merge(newer.rules, older.rules);
    Merge(newer.routes, older.routes);
    newer.rulesRead = newer.rulesRead || older.rulesRead;
}

}  // namespace linux_platform

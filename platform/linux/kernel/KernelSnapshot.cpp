#include "platform/linux/kernel/KernelSnapshot.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace linux_platform {
namespace {

// What makes a link or an address the same one in two dumps.
std::uint32_t KeyOf(const Link& link)
{
    return link.index;
}

struct AddressKey {
    std::uint32_t index, local, peer;
    std::uint8_t prefixLength;
    bool operator==(const AddressKey&) const = default;
};

AddressKey KeyOf(const Address& address)
{
    return {address.index, address.local.value_or(0), address.peer.value_or(0), address.prefixLength};
}

struct KeyHash {
    std::size_t operator()(std::uint32_t key) const { return key; }
    std::size_t operator()(const AddressKey& key) const
    {
        std::size_t hash = key.index;
        hash = hash * 1000003u ^ key.local;
        hash = hash * 1000003u ^ key.peer;
        return hash * 31u ^ key.prefixLength;
    }
};

template <typename Entry>
void KeepFirsts(std::vector<Entry>& entries)
{
    std::unordered_set<decltype(KeyOf(entries.front())), KeyHash> seen;
    std::erase_if(entries, [&](const Entry& entry) { return !seen.insert(KeyOf(entry)).second; });
}

// `newer` with each entry of `older` that it lacks, put after the entry
// that came before it in `older` (first, where none did).
template <typename Entry>
std::vector<Entry> Merged(std::vector<Entry> newer, std::vector<Entry> older)
{
    using Key = decltype(KeyOf(newer.front()));
    std::unordered_map<Key, std::size_t, KeyHash> position;
    for (std::size_t i = 0; i < newer.size(); ++i)
        position.emplace(KeyOf(newer[i]), i);
    // What goes after each entry of `newer`; the last slot goes first of all.
    std::vector<std::vector<Entry>> after(newer.size() + 1);
    std::size_t anchor = newer.size();
    std::unordered_set<Key, KeyHash> added;
    for (Entry& entry : older) {
        Key key = KeyOf(entry);
        if (auto found = position.find(key); found != position.end())
            anchor = found->second;
        else if (added.insert(key).second)
            after[anchor].push_back(std::move(entry));
    }
    std::vector<Entry> merged;
    merged.reserve(newer.size() + added.size());
    for (Entry& entry : after[newer.size()])
        merged.push_back(std::move(entry));
    for (std::size_t i = 0; i < newer.size(); ++i) {
        merged.push_back(std::move(newer[i]));
        for (Entry& entry : after[i])
            merged.push_back(std::move(entry));
    }
    return merged;
}

}  // namespace

void DropRepeats(KernelSnapshot& snapshot)
{
    KeepFirsts(snapshot.links);
    KeepFirsts(snapshot.addresses);
}

void MergeWalks(KernelSnapshot& newer, KernelSnapshot older)
{
    newer.links = Merged(std::move(newer.links), std::move(older.links));
    newer.addresses = Merged(std::move(newer.addresses), std::move(older.addresses));
}

}  // namespace linux_platform

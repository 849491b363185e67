/*
 * Removes repeated links and addresses in one pass each, with a set of the keys already seen, so
 * the survivors keep their order; routes, rules and nexthops are left alone.
 */
#include "platform/linux/kernel/KernelSnapshot.h"

#include <unordered_set>

namespace linux_platform {

void DropRepeats(KernelSnapshot& snapshot)
{
    std::unordered_set<std::uint32_t> links;
    std::erase_if(snapshot.links, [&](const Link& link) { return !links.insert(link.index).second; });

    struct AddressKey {
        std::uint32_t index, local, peer;
        std::uint8_t prefixLength;
        bool operator==(const AddressKey&) const = default;
    };
    struct AddressHash {
        std::size_t operator()(const AddressKey& key) const
        {
            // Collisions cost only time, since equality compares all four fields.
            std::size_t hash = key.index;
            hash = hash * 1000003u ^ key.local;
            hash = hash * 1000003u ^ key.peer;
            return hash * 31u ^ key.prefixLength;
        }
    };
    std::unordered_set<AddressKey, AddressHash> addresses;
    std::erase_if(snapshot.addresses, [&](const Address& address) {
        // An absent address is keyed as 0, the same as 0.0.0.0.
        AddressKey key{address.index, address.local.value_or(0), address.peer.value_or(0), address.prefixLength};
        return !addresses.insert(key).second;
    });
}

}  // namespace linux_platform

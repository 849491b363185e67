// One sort for every list of the adapters' unit: items by a key, equal keys
// keeping their first order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace linux_platform {

// A key and the place of its item.
using Keyed = std::pair<std::uint64_t, std::uint32_t>;

// The items' places in the order of their keys, ties in their first order.
inline std::vector<std::uint32_t> StableOrder(std::vector<Keyed> keyed)
{
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> order;
    order.reserve(keyed.size());
    for (const Keyed& entry : keyed)
        order.push_back(entry.second);
    return order;
}

}  // namespace linux_platform

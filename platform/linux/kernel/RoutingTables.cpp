/*
 * Sorts a copy of the snapshot's rules by priority, then keeps each table's first appearance.
 */
#include "platform/linux/kernel/RoutingTables.h"

#include <linux/rtnetlink.h>

#include <algorithm>

namespace linux_platform {

std::vector<std::uint32_t> TablesLookedUp(const KernelSnapshot& snapshot)
{
    // Rules that were read but are empty give an empty list instead.
    if (!snapshot.rulesRead)
        return {RT_TABLE_MAIN};
    std::vector<Rule> rules = snapshot.rules;
    std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.priority < b.priority; });
    std::vector<std::uint32_t> tables;
    // Sorted rules naming tables 7, 254, 7 give 7, 254.
    for (const Rule& rule : rules)
        if (rule.table != RT_TABLE_LOCAL && std::find(tables.begin(), tables.end(), rule.table) == tables.end())
            tables.push_back(rule.table);
    return tables;
}

}  // namespace linux_platform

/*
 * One constant table ties each snapshot part to its notification groups, message types and side
 * effects, and the functions here answer by scanning its rows.
 */
#include "platform/linux/kernel/SnapshotParts.h"

#include <linux/rtnetlink.h>

namespace linux_platform {
namespace {

constexpr unsigned Group(unsigned group)
{
    // Group numbers start at 1, so RTNLGRP_LINK (1) gives bit 0; 0 would make the shift undefined.
    return 1u << (group - 1);
}

// A route to another destination than 0.0.0.0/0 is a route message too;
// the watch's filter drops those (ChangeFilter).
constexpr PartRow Rows[] = {
    {LinkPart, Group(RTNLGRP_LINK), {RTM_NEWLINK, RTM_DELLINK}, RoutePart | NexthopPart},
    {AddressPart, Group(RTNLGRP_IPV4_IFADDR), {RTM_NEWADDR, RTM_DELADDR}, RoutePart},
    {RoutePart, Group(RTNLGRP_IPV4_ROUTE) | Group(RTNLGRP_IPV4_RULE),
     {RTM_NEWROUTE, RTM_DELROUTE, RTM_NEWRULE, RTM_DELRULE}, {}},
    {NexthopPart, Group(RTNLGRP_NEXTHOP), {RTM_NEWNEXTHOP, RTM_DELNEXTHOP}, RoutePart},
};

}  // namespace

const PartRow (&PartRows())[4]
{
    return Rows;
}

unsigned WatchedGroups()
{
    unsigned groups = 0;
    for (const PartRow& row : Rows)
        groups |= row.groups;
    return groups;
}

PartSet PartOfMessage(std::uint16_t type)
{
    // Rows with two types are padded with zeros, which a `type` of 0 must not match.
    for (const PartRow& row : Rows)
        for (std::uint16_t message : row.messages)
            if (message != 0 && message == type)
                return row.part;
    return {};
}

PartSet WithWhatGoesAlong(PartSet parts)
{
    PartSet along = parts;
    // Tests `parts`, not the growing `along`, so effects do not chain: each row must list all of
    // its own.
    for (const PartRow& row : Rows)
        if (parts.Has(row.part))
            along |= row.takesAlong;
    return along;
}

}  // namespace linux_platform

// The schedule's changes to the links and the addresses, each told as the
// kernel tells it, and the one change a schedule makes at a step.
#include "tests/platform/linux/kernel/SimulatedKernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/platform/linux/kernel/SimulatedKernelDetail.h"

namespace simulation {

// One change of the schedule's kind: a churn at the head of one list, or
// any of the world's changes.
void SimulatedKernel::MakeChange()
{
    if (schedule_.routeHeadChurn)
        return ChurnDefaultRouteAtHead();
    if (schedule_.linkHeadChurn != 0)
        return ChurnLinkAtBucketHead();
    if (schedule_.headChurn)
        return ChurnAddressAtHead();
    switch (Below(10)) {
    case 0:
        return AddALink();
    case 1:
        return RemoveALink();
    case 2:
        return SetAnAlias();
    case 3:
    case 4:
        return AddAnAddress();
    case 5:
        return RemoveAnAddress();
    case 6:
        return TurnAMainDefaultRoute();
    case 7:
        return TurnTheRuleOfTable100();
    case 8:
        return ChangeNexthop10();
    default:
        return TurnARouteToAnotherPrefix();
    }
}

// The churned link added, at the head of its bucket on 6.1, or removed.
void SimulatedKernel::ChurnLinkAtBucketHead()
{
    SimLink churned{schedule_.linkHeadChurn, "c" + std::to_string(schedule_.linkHeadChurn), ""};
    auto found = std::find_if(world_.links.begin(), world_.links.end(),
                              [&](const SimLink& l) { return l.index == churned.index; });
    ++linkGeneration_;
    if (found != world_.links.end()) {
        world_.links.erase(found);
        Removed(KeyOf(churned));
        Notify(RTNLGRP_LINK, Bytes(EncodeLink(churned, RTM_DELLINK)));
    } else {
        AddLink(churned);
    }
}

// An address added or removed at the head of link 2's list.
void SimulatedKernel::ChurnAddressAtHead()
{
    SimAddress churned{2, Address(10, 99, 0, 1), 32};
    auto found = std::find_if(world_.addresses.begin(), world_.addresses.end(),
                              [&](const SimAddress& a) { return KeyOf(a) == KeyOf(churned); });
    MarkAddressesChanged();
    if (found != world_.addresses.end()) {
        world_.addresses.erase(found);
        Removed(KeyOf(churned));
        Notify(RTNLGRP_IPV4_IFADDR, Bytes(EncodeAddress(churned, RTM_DELADDR)));
    } else {
        auto head = std::find_if(world_.addresses.begin(), world_.addresses.end(),
                                 [](const SimAddress& a) { return a.index >= 2; });
        world_.addresses.insert(head, churned);
        Added(KeyOf(churned));
        TellOfNewAddress(churned);
    }
}

// A link added, at a new index or, as the kernel may give it, one that has been freed.
void SimulatedKernel::AddALink()
{
    std::vector<SimLink>& links = world_.links;
    bool reused = !freedIndexes_.empty() && Below(2) == 0;
    SimLink link{reused ? freedIndexes_.back() : nextIndex_++, "", "", Below(5) == 0 ? 70 : 0};
    if (reused)
        freedIndexes_.pop_back();
    // On 6.1, now and then at an index whose bucket an older link holds,
    // ahead of which it is then walked, as a container host's links of
    // index 256 and more are.
    if (!reused && schedule_.rules == KernelRules::Linux6_1 && links.size() > 1 && Below(2) == 0) {
        std::uint32_t shared = links[1 + Below(links.size() - 1)].index + 256;
        if (std::none_of(links.begin(), links.end(), [&](const SimLink& l) { return l.index == shared; })) {
            link.index = shared;
            // An index is one link's at a time.
            std::erase(freedIndexes_, shared);
        }
    }
    link.name = "n" + std::to_string(link.index) + (reused ? "r" + std::to_string(changes_) : "");
    AddLink(link);
}

// A link removed, with its addresses and routes.
void SimulatedKernel::RemoveALink()
{
    std::vector<SimLink>& links = world_.links;
    if (links.size() <= 2)
        return;
    std::size_t at = 1 + Below(links.size() - 1);
    SimLink link = links[at];
    links.erase(links.begin() + static_cast<std::ptrdiff_t>(at));
    ++linkGeneration_;
    Removed(KeyOf(link));
    Notify(RTNLGRP_LINK, Bytes(EncodeLink(link, RTM_DELLINK)));
    std::erase_if(world_.addresses, [&](const SimAddress& a) {
        if (a.index != link.index)
            return false;
        MarkAddressesChanged();
        Removed(KeyOf(a));
        Notify(RTNLGRP_IPV4_IFADDR, Bytes(EncodeAddress(a, RTM_DELADDR)));
        return true;
    });
    // Its nexthop objects and the routes through it, or through them, go
    // with it untold: nexthop_flush_dev removes each object with no
    // notification (remove_nexthop without nl_info), and
    // fib_sync_down_dev marks the routes dead for fib_flush, which
    // sends none either.
    std::vector<std::uint32_t> gone;
    std::erase_if(world_.nexthops, [&](const SimNexthop& n) {
        if (n.index != link.index)
            return false;
        ++nexthopGeneration_;
        gone.push_back(n.id);
        Removed(KeyOf(n));
        return true;
    });
    std::erase_if(world_.routes, [&](const SimRoute& r) {
        if (r.index != link.index && std::find(gone.begin(), gone.end(), r.nexthopId) == gone.end())
            return false;
        Removed(KeyOf(r));
        return true;
    });
    freedIndexes_.push_back(link.index);
    nexthopDeleted_ = nexthopDeleted_ || !gone.empty();
}

// An alias set: another link, as the report sees it.
void SimulatedKernel::SetAnAlias()
{
    std::vector<SimLink>& links = world_.links;
    if (links.size() <= 1)
        return;
    SimLink& link = links[1 + Below(links.size() - 1)];
    Removed(KeyOf(link));
    link.alias = "alias " + std::to_string(Below(1000));
    ++linkGeneration_;
    Added(KeyOf(link));
    Notify(RTNLGRP_LINK, Bytes(EncodeLink(link, RTM_NEWLINK)));
}

// Or at its tail.
void SimulatedKernel::AddAnAddress()
{
    std::vector<SimLink>& links = world_.links;
    if (links.size() <= 1)
        return;
    SimAddress address{links[1 + Below(links.size() - 1)].index,
                       Address(10, 200 + Below(50), Below(250), 1 + Below(250)), 24};
    std::string key = KeyOf(address);
    if (std::any_of(world_.addresses.begin(), world_.addresses.end(),
                    [&](const SimAddress& a) { return KeyOf(a) == key; }))
        return;
    bool head = Below(2) == 0;
    auto at = std::find_if(world_.addresses.begin(), world_.addresses.end(), [&](const SimAddress& a) {
        return head ? a.index >= address.index : a.index > address.index;
    });
    world_.addresses.insert(at, address);
    MarkAddressesChanged();
    Added(key);
    TellOfNewAddress(address);
}

// __inet_insert_ifa puts the address on its list, then kicks the lifetime
// work (queue_delayed_work) and only then tells of it (rtmsg_ifa), all
// under the RTNL. 6.1's dump holds the RTNL too; from 6.12 a walk under
// RCU alone may take answers and end in between: the word comes up to a
// few steps late, to whatever watches there are then. (__inet_del_ifa
// tells right after the unlink; that window is not played.)
void SimulatedKernel::TellOfNewAddress(const SimAddress& address)
{
    std::vector<char> message = Bytes(EncodeAddress(address, RTM_NEWADDR));
    if (schedule_.rules == KernelRules::Linux6_1 || Below(2) == 0)
        return Notify(RTNLGRP_IPV4_IFADDR, std::move(message));
    --addressBumps_;  // it comes after the word
    lateNotices_.push_back({1 + static_cast<int>(Below(6)), std::move(message)});
}

// An address removed.
void SimulatedKernel::RemoveAnAddress()
{
    if (world_.addresses.size() <= 1)
        return;
    std::size_t at = 1 + Below(world_.addresses.size() - 1);
    SimAddress address = world_.addresses[at];
    world_.addresses.erase(world_.addresses.begin() + static_cast<std::ptrdiff_t>(at));
    MarkAddressesChanged();
    Removed(KeyOf(address));
    Notify(RTNLGRP_IPV4_IFADDR, Bytes(EncodeAddress(address, RTM_DELADDR)));
}

void SimulatedKernel::MarkAddressesChanged()
{
    // 6.1 dumps addresses holding the RTNL (the rtnetlink socket's
    // cb_mutex), as every change is made: no answer falls between the
    // change and the bump of dev_addr_genid. From 6.12 the dump walks under
    // RCU alone (inet_dump_ifaddr), and fib_inetaddr_event bumps the mark
    // only after the change was made and told: an answer filled between
    // them is torn and unmarked. The bump comes at the next step.
    if (schedule_.rules == KernelRules::Linux6_1)
        ++addressGeneration_;
    else
        ++addressBumps_;
}

void SimulatedKernel::AddLink(SimLink link)
{
    link.born = ++births_;
    world_.links.insert(std::upper_bound(world_.links.begin(), world_.links.end(), link,
                                         [](const SimLink& a, const SimLink& b) { return a.index < b.index; }),
                        link);
    ++linkGeneration_;
    Added(KeyOf(link));
    Notify(RTNLGRP_LINK, Bytes(EncodeLink(link, RTM_NEWLINK)));
}

}  // namespace simulation

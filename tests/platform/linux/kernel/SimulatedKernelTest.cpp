// The snapshot taken from a simulated kernel under thousands of seeded
// schedules: changes between any two receives, walks resumed past a removed
// entry, answers marked interrupted, notifications, datagrams from other
// ports. Each seed's run is held to the same invariants; a failing seed is
// printed, and LISTADAPTERS_SIMULATED_SEED=N replays it alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "platform/linux/adapters/Routes.h"
#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/kernel/TakeKernelSnapshot.h"
#include "tests/platform/linux/kernel/SimulatedKernel.h"

namespace {

using namespace simulation;

struct Plan {
    World world;
    Schedule schedule;
    std::string what;
};

// The kinds of schedule, one seed in eight each.
Plan PlanOf(std::uint64_t seed)
{
    int links = 2 + static_cast<int>(seed * 7 % 20);
    int addresses = static_cast<int>(seed * 13 % 120);
    Plan plan{MakeWorld(links, addresses, seed), {}, ""};
    plan.schedule.strayPercent = seed % 3 == 0 ? 0 : 15;
    // Every kind of schedule on each kernel's rules: the kinds go by eights
    // and sixty-fours, the kernels by the seed's half.
    plan.schedule.rules = seed % 256 < 128 ? KernelRules::Linux6_12 : KernelRules::Linux6_1;
    switch (seed % 8) {
    case 0:
        plan.what = "a quiet kernel";
        break;
    case 1:
    case 2:
        plan.what = "a few changes, then quiet";
        plan.schedule.changePercent = 20;
        plan.schedule.changeBudget = 1 + static_cast<int>(seed % 4);
        break;
    case 3:
        plan.what = "a few changes at every step, then quiet";
        plan.schedule.changePercent = 100;
        plan.schedule.changeBudget = 1 + static_cast<int>(seed % 5);
        break;
    case 4:
    case 5:
        plan.what = "a kernel that never stops changing";
        plan.schedule.changePercent = seed % 2 ? 30 : 100;
        break;
    case 6:
        plan.what = "a watch whose queue overflows";
        plan.schedule.changePercent = 60;
        plan.schedule.watchQueue = 2;
        // Then quiet, for half of them: what the overflow lost must still be taken again.
        if (seed % 16 == 14)
            plan.schedule.changeBudget = 6 + static_cast<int>(seed % 11);
        break;
    default:
        if (seed % 32 == 23) {
            plan.what = "one default route coming and going at the head of 600, more than an answer holds";
            for (std::uint32_t i = 0; i < 600; ++i)
                plan.world.routes.push_back({RT_TABLE_MAIN, 0, 0, 2 + i % static_cast<std::uint32_t>(links - 1),
                                             htonl(0x0a000000u | (i << 8) | 1u), 1000 + i});
            PutRoutesInKernelOrder(plan.world);
            plan.schedule.changePercent = 30 + static_cast<int>(seed % 41);
            plan.schedule.routeHeadChurn = true;
            plan.schedule.inStep = seed % 64 == 55;
            break;
        }
        if (seed % 32 == 31) {
            // Links of many names, a few to an answer, all in one of 6.1's
            // hash buckets: the one that comes and goes is walked first there,
            // so that its removal moves 6.1's resume a link on, past the
            // last link when an answer ended just before it.
            plan.what = "one link coming and going at the head of a bucket of links of many names";
            plan.world = MakeWorld(2, 4, seed);
            std::uint32_t count = 4 + static_cast<std::uint32_t>(seed / 32 % 13);
            plan.world.links[1].alternativeNames = 50;
            for (std::uint32_t k = 1; k < count; ++k)
                plan.world.links.push_back({2 + 256 * k, "b" + std::to_string(k), "", 50});
            plan.schedule.linkHeadChurn = 2 + 256 * count;
            plan.schedule.changePercent = 30 + static_cast<int>(seed % 41);
            plan.schedule.inStep = seed % 64 == 63;
            break;
        }
        plan.what = "one address coming and going at the head of a long list";
        plan.world = MakeWorld(3, seed % 16 == 7 ? 3000 : 200 + static_cast<int>(seed % 300), seed);
        // Now and then, not at every step: two steps a receive would add and
        // remove it between the same two answers.
        plan.schedule.changePercent = 30 + static_cast<int>(seed % 41);
        plan.schedule.headChurn = true;
        // Or in step with the reader: every walk of the same answers' sizes
        // would skip the same entries.
        plan.schedule.inStep = seed % 16 == 15;
        break;
    }
    // Faults and floods across the kinds, by other residues of the seed.
    if (seed % 5 == 4) {
        plan.what += ", with opens and sends that fail";
        plan.schedule.faultPercent = 3;
    }
    // Without a watch, and so more often where walks tear unmarked.
    if (seed % 13 == 12 || (seed % 8 == 7 && seed / 8 % 4 == 2)) {
        plan.what += ", with no watch to be had";
        plan.schedule.noWatch = true;
    }
    if (seed % 11 == 10) {
        plan.what += ", on a kernel without strict checking";
        plan.schedule.noStrictChecking = true;
    }
    if (seed % 97 == 50) {
        plan.what += ", with a flood of every port that never ends";
        plan.schedule.floodDatagrams = -1;
        plan.schedule.floodEveryPort = true;
        plan.schedule.floodPercent = 100;
        // Or into a dump of many answers once it runs, which it stalls half way.
        if (seed % 2 == 1) {
            plan.world = MakeWorld(3, 3000, seed);
            plan.schedule.floodDuringDumps = true;
        }
    } else if (seed % 97 == 20) {
        plan.what += ", with a flood of the process's port that never ends";
        plan.schedule.floodDatagrams = -1;
        plan.schedule.floodPercent = 100;
    } else if (seed % 7 == 3) {
        plan.what += ", with a flood of the process's port that ends";
        plan.schedule.floodDatagrams = 2 + static_cast<int>(seed % 5);
    }
    return plan;
}

// What a snapshot of `world` holds: every link, address and rule, the
// default routes of the tables the rules look up, and the nexthop objects
// where one of those routes goes through one.
std::vector<std::string> Expected(const World& world)
{
    std::set<std::uint32_t> tables;
    for (const SimRule& rule : world.rules)
        if (rule.table != RT_TABLE_LOCAL)
            tables.insert(rule.table);
    World expected = world;
    std::erase_if(expected.routes,
                  [&](const SimRoute& route) { return route.destinationLength != 0 || !tables.count(route.table); });
    if (std::none_of(expected.routes.begin(), expected.routes.end(),
                     [](const SimRoute& route) { return route.nexthopId != 0; }))
        expected.nexthops.clear();
    return KeysOf(expected);
}

// The links and routes in one order: the snapshot lists the links as the
// kernel walked them (6.1 by hash bucket), the routes by the rules' order of
// tables. Where no route goes through a nexthop object, the objects the
// snapshot read for routes it no longer holds are nothing to the report.
std::vector<std::string> RoutesSorted(std::vector<std::string> keys)
{
    auto links = std::stable_partition(keys.begin(), keys.end(),
                                       [](const std::string& key) { return key.rfind("link ", 0) == 0; });
    std::sort(keys.begin(), links);
    bool throughObjects = std::any_of(keys.begin(), keys.end(), [](const std::string& key) {
        return key.rfind("route ", 0) == 0 && key.find(" nexthop 0 ") == std::string::npos;
    });
    if (!throughObjects)
        std::erase_if(keys, [](const std::string& key) { return key.rfind("nexthop ", 0) == 0; });
    auto routes = std::stable_partition(keys.begin(), keys.end(), [](const std::string& key) {
        return key.rfind("route ", 0) != 0 && key.rfind("nexthop ", 0) != 0;
    });
    std::sort(routes, keys.end());
    return keys;
}

// Empty where the run kept every invariant; else what it broke.
std::string RunSeed(std::uint64_t seed)
{
    Plan plan = PlanOf(seed);
    SimulatedKernel kernel(plan.world, plan.schedule, seed);
    linux_platform::KernelSnapshot snapshot;
    linux_platform::DumpFailure failure =
        linux_platform::TakeKernelSnapshot(kernel, snapshot, linux_platform::ReportRouteNeeds);

    int requests = kernel.Requests();
    std::ostringstream broken;
    // Only a fault may fail it: an open or send that failed, or a flood
    // that outlasted every attempt, which is named as one.
    bool endless = plan.schedule.floodDatagrams < 0 && plan.schedule.floodEveryPort;
    bool mayFail = plan.schedule.faultPercent > 0 || endless;
    if (failure.what != nullptr && !mayFail)
        broken << "the snapshot failed: " << failure.what << ": " << std::strerror(failure.error) << "\n";
    // A flood that meets every channel as it opens outlasts every attempt;
    // one that comes once a dump runs may let an attempt through.
    bool outlasts = endless && !plan.schedule.floodDuringDumps;
    if ((outlasts && failure.what == nullptr) ||
        (endless && failure.what != nullptr && failure.error == ENOBUFS && failure.reason == nullptr))
        broken << "a flood that never ends was not named\n";
    for (const std::string& misuse : kernel.Misuse())
        broken << "the transport was misused: " << misuse << "\n";
    if (kernel.OpenChannels() != 0)
        broken << kernel.OpenChannels() << " channels left open\n";

    // A snapshot that failed holds nothing to check; the quiet one below must not fail.
    std::vector<std::string> got = failure.what == nullptr ? KeysOf(snapshot) : std::vector<std::string>{};
    std::set<std::string> listed;
    for (const std::string& key : got) {
        if (!listed.insert(key).second)
            broken << "listed twice: " << key << "\n";
        if (!kernel.EverPresent().count(key))
            broken << "never in the kernel: " << key << "\n";
    }
    // A route is joined only to the object its id named at one moment.
    for (const linux_platform::Route& route : snapshot.routes) {
        if (route.nexthopId == 0 || route.spelledOut)
            continue;
        for (const linux_platform::Nexthop& nexthop : snapshot.nexthops)
            if (nexthop.id == route.nexthopId) {
                std::string joined =
                    KeyOf(SimRoute{route.table, 0, 0, route.index, route.gateway, route.metric, route.nexthopId}) +
                    " through " + KeyOf(SimNexthop{nexthop.id, nexthop.index, nexthop.gateway});
                if (!kernel.EverJoined().count(joined))
                    broken << "joined as never in the kernel: " << joined << "\n";
            }
    }
    std::vector<std::string> expectedAtEnd = Expected(kernel.world());
    std::set<std::string> mayBeAsked(expectedAtEnd.begin(), expectedAtEnd.end());
    // The nexthop objects may be left out, all of them, where the snapshot
    // cannot tell that they and the routes are of one moment.
    bool objectsLeftOut = snapshot.nexthops.empty();
    for (const std::string& key : kernel.Stable())
        if (failure.what == nullptr && mayBeAsked.count(key) && !listed.count(key) &&
            !(objectsLeftOut && key.rfind("nexthop ", 0) == 0))
            broken << "present throughout, yet lost: " << key << "\n";
    // Once the kernel is quiet, the snapshot is what it holds, in its order;
    // without a watch, a change after a part's dump goes unheard, and so
    // does one the kernel has yet to tell of as the snapshot ends.
    bool settles = (plan.schedule.changePercent == 0 || plan.schedule.changeBudget >= 0) &&
                   kernel.WatchFailures() == 0 && !kernel.UntoldChanges();
    if (settles && failure.what == nullptr && RoutesSorted(got) != RoutesSorted(expectedAtEnd)) {
        broken << "the kernel went quiet, yet the snapshot is not what it holds (" << got.size() << " entries against "
               << expectedAtEnd.size() << ")\n";
        std::set<std::string> held(expectedAtEnd.begin(), expectedAtEnd.end());
        for (const std::string& key : got)
            if (!held.count(key))
                broken << "  not held: " << key << "\n";
        for (const std::string& key : expectedAtEnd)
            if (!listed.count(key))
                broken << "  held, not listed: " << key << "\n";
    }

    // Once the kernel goes quiet and the faults stop, a snapshot is exactly what it holds.
    kernel.Quiet();
    linux_platform::KernelSnapshot after;
    if (linux_platform::DumpFailure again = linux_platform::TakeKernelSnapshot(kernel, after, linux_platform::ReportRouteNeeds);
        again.what != nullptr)
        broken << "quiet, the snapshot failed: " << again.what << ": " << std::strerror(again.error) << "\n";
    else if (RoutesSorted(KeysOf(after)) != RoutesSorted(Expected(kernel.world())))
        broken << "quiet, the snapshot is not what the kernel holds\n";
    if (kernel.OpenChannels() != 0)
        broken << kernel.OpenChannels() << " channels left open after the quiet snapshot\n";

    // A stray is no change: a quiet kernel's snapshot is taken once, strays or none.
    if (plan.schedule.changePercent == 0 && kernel.Strays() > 0 && !mayFail && plan.schedule.floodDatagrams == 0) {
        Schedule alone = plan.schedule;
        alone.strayPercent = 0;
        SimulatedKernel quiet(plan.world, alone, seed);
        linux_platform::KernelSnapshot again;
        linux_platform::TakeKernelSnapshot(quiet, again, linux_platform::ReportRouteNeeds);
        if (requests != quiet.Requests())
            broken << "strays made " << requests << " dump requests where a quiet kernel takes "
                   << quiet.Requests() << "\n";
    }

    std::string text = broken.str();
    if (text.empty())
        return text;
    return plan.what + (plan.schedule.rules == KernelRules::Linux6_1 ? ", on 6.1" : ", on 6.12") + " (" +
           std::to_string(kernel.Changes()) + " changes, " + std::to_string(kernel.Strays()) +
           " strays):\n" + text.substr(0, 2000);
}

std::uint64_t SeedsToRun()
{
    if (const char* seeds = std::getenv("LISTADAPTERS_SIMULATED_SEEDS"))
        return std::strtoull(seeds, nullptr, 10);
    // Under an emulator every instruction costs tens of times more, under
    // AddressSanitizer about ten times.
    if (std::getenv("LISTADAPTERS_EMULATED") != nullptr)
        return 400;
#if defined(__SANITIZE_ADDRESS__)
    return 1000;
#else
    return 4000;
#endif
}

TEST(SimulatedKernel, EverySeedKeepsTheSnapshotInvariants)
{
    if (const char* one = std::getenv("LISTADAPTERS_SIMULATED_SEED")) {
        std::uint64_t seed = std::strtoull(one, nullptr, 10);
        EXPECT_EQ(RunSeed(seed), "") << "seed " << seed;
        return;
    }
    auto start = std::chrono::steady_clock::now();
    std::uint64_t seeds = SeedsToRun();
    int failed = 0;
    for (std::uint64_t seed = 1; seed <= seeds && failed < 5; ++seed)
        if (std::string broken = RunSeed(seed); !broken.empty()) {
            ++failed;
            ADD_FAILURE() << "seed " << seed << " (LISTADAPTERS_SIMULATED_SEED=" << seed << " replays it): " << broken;
        }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%llu seeds in %.1f s\n", static_cast<unsigned long long>(seeds), took.count());
}

// The same seed plays the same run: a failure printed is a failure replayed.
TEST(SimulatedKernel, ASeedReplaysItsRunExactly)
{
    for (std::uint64_t seed : {5u, 7u, 15u}) {
        Plan plan = PlanOf(seed);
        std::vector<std::string> runs[2];
        for (std::vector<std::string>& run : runs) {
            SimulatedKernel kernel(plan.world, plan.schedule, seed);
            linux_platform::KernelSnapshot snapshot;
            linux_platform::TakeKernelSnapshot(kernel, snapshot, linux_platform::ReportRouteNeeds);
            run = KeysOf(snapshot);
            run.push_back(std::to_string(kernel.Changes()) + " changes");
        }
        EXPECT_EQ(runs[0], runs[1]) << "seed " << seed;
    }
}

}  // namespace

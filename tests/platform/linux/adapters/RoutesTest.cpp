// The routes' rules: which tables are looked up, which routes the
// snapshot keeps and where a table's dump has no more to keep, each on
// routes as the decoders read them from the kernel's messages.
#include <gtest/gtest.h>

#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/adapters/Routes.h"
#include "platform/linux/kernel/MessageDecoders.h"
#include "tests/platform/linux/kernel/NetlinkFixtures.h"

namespace {

using namespace linux_platform;
using fixtures::DefaultRouteMessage;
using fixtures::PrefixRouteMessage;

// Rule and route messages built by the fixtures are decoded into a KernelSnapshot, and the routes'
// rules are then asked about it: TablesLookedUp turns the policy rules into an ordered list of
// tables, while ReportRouteNeeds says what is kept, what ends a table's dump and whether nexthop
// objects are needed. The decoders add to the snapshot they are given, so each case starts a fresh
// one.
TEST(TablesLookedUp, TheRulesTablesInPriorityOrderEachOnce)
{
    using fixtures::Listed;
    using fixtures::RuleMessage;
    // Each case: what it shows, the rules in the dump's order, the tables looked up.
    struct Case { const char* what; std::vector<fixtures::Message> rules; std::vector<std::uint32_t> tables; };
    std::vector<Case> cases;
    cases.push_back({"the three default rules; the local table holds no gateway",
                     Listed(RuleMessage(0, RT_TABLE_LOCAL), RuleMessage(32766, RT_TABLE_MAIN),
                            RuleMessage(32767, RT_TABLE_DEFAULT)),
                     {RT_TABLE_MAIN, RT_TABLE_DEFAULT}});
    // By priority the rules run 0, 100, 200, 32766, 40000: local is dropped, 1000 is taken at 100
    // and not again at 200, then main, then 100.
    cases.push_back({"a rule's table before main, dumped out of order, once",
                     Listed(RuleMessage(32766, RT_TABLE_MAIN), RuleMessage(40000, 100), RuleMessage(0, RT_TABLE_LOCAL),
                            RuleMessage(100, 1000), RuleMessage(200, 1000)),
                     {1000, RT_TABLE_MAIN, 100}});
    // Table 100 is named twice, by a blackhole rule and by a VRF's rule, and neither may bring it
    // into the result; only the plain rule for main counts.
    cases.push_back({"rules that look nothing up, VRFs', one that names no table",
                     Listed(RuleMessage(10, 100, FR_ACT_BLACKHOLE), RuleMessage(20, 0, FR_ACT_GOTO),
                            RuleMessage(1000, 0, FR_ACT_TO_TBL, true), RuleMessage(1001, 100, FR_ACT_TO_TBL, true),
                            RuleMessage(1002, 0), RuleMessage(32766, RT_TABLE_MAIN)),
                     {RT_TABLE_MAIN}});

    for (const auto& [what, rules, tables] : cases) {
        KernelSnapshot snapshot;
        // The flag is set by hand, as it tells a dump that was read from one that was not; the
        // check after the loop leaves it unset.
        snapshot.rulesRead = true;
        for (const fixtures::Message& rule : rules)
            ReadRuleMessage(rule.get(), snapshot);
        EXPECT_EQ(TablesLookedUp(snapshot), tables) << what;
    }

    KernelSnapshot unread;
    // Without the rules the answer falls back to main alone, not to an empty list.
    EXPECT_EQ(TablesLookedUp(unread), std::vector<std::uint32_t>{RT_TABLE_MAIN}) << "rules not read";
}

// Each case: the routes of one answer of the dump of `table`, whether one of
// them ends what the report keeps, and which it keeps.
TEST(ReportRouteNeeds, OnlyDefaultRoutesAreKeptAndARouteOfTheTableToAnotherAddressEndsThem)
{
    struct Case {
        const char* what;
        std::uint32_t table;
        std::vector<fixtures::Message> messages;
        bool ends;
        std::size_t kept;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, std::uint32_t table, bool ends, std::size_t kept, auto... messages) {
        // The case goes in with no messages, then the fold moves them in one by one, keeping the
        // order they were given in.
        cases.push_back({what, table, {}, ends, kept});
        (cases.back().messages.push_back(std::move(messages)), ...);
    };
    add("default routes only", RT_TABLE_MAIN, false, 2, DefaultRouteMessage(2, "10.0.0.1", 10),
        DefaultRouteMessage(2, "10.0.0.2", 20));
    // Its destination is zero like the default's, so it does not end the dump, but its prefix
    // length of 8 keeps it out of the count.
    add("0.0.0.0/8 shares the default route's address", RT_TABLE_MAIN, false, 1, DefaultRouteMessage(2, "10.0.0.1", 10),
        PrefixRouteMessage("0.0.0.0", 8));
    add("a route to another address after the defaults", RT_TABLE_MAIN, true, 1, DefaultRouteMessage(2, "10.0.0.1", 10),
        PrefixRouteMessage("0.0.0.0", 8), PrefixRouteMessage("10.1.0.0", 16));
    // Both destinations differ from the default's and would end a dump of their own tables; asked
    // about main, they must not.
    add("another table's routes say nothing of this one", RT_TABLE_MAIN, false, 0,
        PrefixRouteMessage("10.1.0.0", 16, 100), PrefixRouteMessage("127.0.0.1", 32, RT_TABLE_LOCAL));
    // The header's table field is a single byte, so 1000 can only come from the attribute.
    add("a table past 255, named by its attribute", 1000, true, 0, PrefixRouteMessage("10.1.0.0", 16, 1000));

    const RouteNeeds& needs = ReportRouteNeeds;
    for (const Case& c : cases) {
        KernelSnapshot snapshot;
        for (const fixtures::Message& message : c.messages)
            ReadRouteMessage(message.get(), snapshot);
        // The end is judged for one table, but `keeps` below takes the route alone and so counts
        // over the whole snapshot.
        bool ends = std::any_of(snapshot.routes.begin(), snapshot.routes.end(),
                                [&](const Route& route) { return needs.endsWhatIsKept(route, c.table); });
        EXPECT_EQ(ends, c.ends) << c.what;
        EXPECT_EQ(std::count_if(snapshot.routes.begin(), snapshot.routes.end(), needs.keeps),
                  static_cast<std::ptrdiff_t>(c.kept))
            << c.what;
    }
}

TEST(ReportRouteNeeds, NexthopObjectsAreDumpedOnlyForARouteThatNamesOne)
{
    KernelSnapshot snapshot;
    ReadRouteMessage(DefaultRouteMessage(2, "10.0.0.1", 10).get(), snapshot);
    EXPECT_FALSE(ReportRouteNeeds.needsNexthops(snapshot));
    // Added to the same snapshot: one route naming a nexthop object is enough, whatever the others
    // hold.
    ReadRouteMessage(fixtures::NexthopRouteMessage(10, 20).get(), snapshot);
    EXPECT_TRUE(ReportRouteNeeds.needsNexthops(snapshot));
}

}  // namespace

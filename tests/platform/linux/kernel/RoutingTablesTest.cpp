// Which tables are read, in what order, and when a table's dump may stop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/kernel/DumpAnswer.h"
#include "platform/linux/kernel/MessageDecoders.h"
#include "platform/linux/kernel/RoutingTables.h"
#include "tests/platform/linux/kernel/NetlinkFixtures.h"

namespace {

using namespace linux_platform;
using fixtures::Message;

// The messages one receive delivers, aligned one after another.
std::vector<std::uint32_t> Receive(const std::vector<Message>& messages, std::size_t& length)
{
    // Elements of 32 bits give the start of the buffer the 4-byte alignment netlink headers need,
    // and zeroes fill it beforehand. The messages of one case, each rounded up, must fit in 4096 *
    // 4 = 16384 bytes.
    std::vector<std::uint32_t> words(4096);
    // Set here because the caller passes a variable it has not initialised.
    length = 0;
    for (const Message& m : messages) {
        // Copies only the message's own bytes but advances by the rounded length: after a message
        // of 30 bytes the next starts at 32, and the 2 bytes between stay zero.
        std::memcpy(reinterpret_cast<char*>(words.data()) + length, m.get(), m.get()->nlmsg_len);
        length += NLMSG_ALIGN(m.get()->nlmsg_len);
    }
    return words;
}

TEST(PastDefaultRoutes, OnlyARouteOfTheTableToAnotherAddressEndsItsDefaults)
{
    using fixtures::DefaultRouteMessage;
    using fixtures::PrefixRouteMessage;
    struct Case {
        const char* what;
        std::uint32_t table;
        std::vector<Message> messages;
        bool past;
    };
    std::vector<Case> cases;
    // Takes the messages as a pack and moves them in one by one, as a braced list of them would
    // copy. The comma fold keeps their order, which is the order they take in the buffer.
    auto add = [&](const char* what, std::uint32_t table, bool past, auto... messages) {
        cases.push_back({what, table, {}, past});
        (cases.back().messages.push_back(std::move(messages)), ...);
    };
    add("default routes only", RT_TABLE_MAIN, false, DefaultRouteMessage(2, "10.0.0.1", 10),
        DefaultRouteMessage(2, "10.0.0.2", 20));
    add("0.0.0.0/8 shares the default route's address", RT_TABLE_MAIN, false, DefaultRouteMessage(2, "10.0.0.1", 10),
        PrefixRouteMessage("0.0.0.0", 8));
    add("a route to another address after the defaults", RT_TABLE_MAIN, true, DefaultRouteMessage(2, "10.0.0.1", 10),
        PrefixRouteMessage("0.0.0.0", 8), PrefixRouteMessage("10.1.0.0", 16));
    add("another table's routes say nothing of this one", RT_TABLE_MAIN, false, PrefixRouteMessage("10.1.0.0", 16, 100),
        PrefixRouteMessage("127.0.0.1", 32, RT_TABLE_LOCAL));
    // The route header's table field is one byte, too small for 1000.
    add("a table past 255, named by its attribute", 1000, true, PrefixRouteMessage("10.1.0.0", 16, 1000));
    add("links and addresses are no routes", RT_TABLE_MAIN, false, fixtures::LinkMessage({.index = 2, .name = "eth0"}),
        fixtures::AddressMessage(2, "10.1.0.2", 16));

    for (const Case& c : cases) {
        std::size_t length;
        std::vector<std::uint32_t> bytes = Receive(c.messages, length);
        EXPECT_EQ(PastDefaultRoutes(bytes.data(), length, c.table), c.past) << c.what;
    }
}

TEST(PastDefaultRoutes, BytesThatAreNoMessagesNeverStopADump)
{
    // One message is tried twice. Whole, it ends the defaults, which shows that the second answer
    // comes from the cut alone.
    Message route = fixtures::PrefixRouteMessage("10.1.0.0", 16);
    std::size_t length = route.get()->nlmsg_len;
    EXPECT_TRUE(PastDefaultRoutes(route.get(), length, RT_TABLE_MAIN));
    // The header still claims the full length while 4 bytes fewer are there, so the message does
    // not count.
    EXPECT_FALSE(PastDefaultRoutes(route.get(), length - 4, RT_TABLE_MAIN));
}

TEST(TablesLookedUp, TheRulesTablesInPriorityOrderEachOnce)
{
    using fixtures::RuleMessage;
    struct Case {
        const char* what;
        std::vector<Message> rules;
        std::vector<std::uint32_t> tables;
    };
    std::vector<Case> cases;
    cases.push_back({"the three default rules; the local table holds no gateway", {}, {RT_TABLE_MAIN, RT_TABLE_DEFAULT}});
    cases.back().rules.push_back(RuleMessage(0, RT_TABLE_LOCAL));
    cases.back().rules.push_back(RuleMessage(32766, RT_TABLE_MAIN));
    cases.back().rules.push_back(RuleMessage(32767, RT_TABLE_DEFAULT));
    // By priority the rules are 0 local, 100 and 200 to table 1000, 32766 main and 40000 to table
    // 100. Local drops out and 1000 is kept at its first place, which leaves 1000, main, 100.
    cases.push_back({"a rule's table before main, dumped out of order, once", {}, {1000, RT_TABLE_MAIN, 100}});
    cases.back().rules.push_back(RuleMessage(32766, RT_TABLE_MAIN));
    cases.back().rules.push_back(RuleMessage(40000, 100));
    cases.back().rules.push_back(RuleMessage(0, RT_TABLE_LOCAL));
    cases.back().rules.push_back(RuleMessage(100, 1000));
    cases.back().rules.push_back(RuleMessage(200, 1000));
    // The blackhole rule does carry a table, 100, yet it must not be listed: the action decides,
    // not the table number.
    cases.push_back({"rules that look nothing up, and a VRF's", {}, {RT_TABLE_MAIN}});
    cases.back().rules.push_back(RuleMessage(10, 100, FR_ACT_BLACKHOLE));
    cases.back().rules.push_back(RuleMessage(20, 0, FR_ACT_GOTO));
    cases.back().rules.push_back(RuleMessage(1000, 0, FR_ACT_TO_TBL, true));
    cases.back().rules.push_back(RuleMessage(32766, RT_TABLE_MAIN));

    for (const Case& c : cases) {
        KernelSnapshot snapshot;
        // Set by hand, since the messages go straight to the decoder here.
        snapshot.rulesRead = true;
        for (const Message& rule : c.rules)
            ReadRuleMessage(rule.get(), snapshot);
        EXPECT_EQ(TablesLookedUp(snapshot), c.tables) << c.what;
    }

    // With no rules read the answer falls back to the main table rather than to an empty list.
    KernelSnapshot unread;
    EXPECT_EQ(TablesLookedUp(unread), std::vector<std::uint32_t>{RT_TABLE_MAIN}) << "rules not read";
}

}  // namespace

// The Gateway line from kernel dump messages: the routes' rules (Routes.h)
// through the join to the records, a rule a row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/linux/adapters/TranslationFixture.h"

namespace {

using namespace linux_platform;
using adapter_fixtures::Translation;
using fixtures::AddressMessage;
using fixtures::DefaultRouteMessage;
using fixtures::LinkFields;
using fixtures::LinkMessage;

TEST_F(Translation, SeveralDefaultRoutesLowestMetricFirst)
{
    Link({.index = 2, .name = "eth0"});
    Link({.index = 3, .name = "eth1"});
    Route(2, "10.1.0.1", 600);
    Route(2, "10.1.0.2", 100);
    Route(3, "10.2.0.1", 0);
    Route(2, "10.1.0.3", 100);
    Route(2, "10.9.0.1", 1, 100);  // another table
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_EQ(Entries(record->GatewayList), (std::vector<std::string>{"10.1.0.2", "10.1.0.3", "10.1.0.1"}));
    EXPECT_EQ(Entries(record->Next->GatewayList), std::vector<std::string>{"10.2.0.1"});
    EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING));
}

// Policy routing: the tables the rules look up, in the rules' order; within
// a table the lowest metric first; a gateway reached twice is listed once.
TEST_F(Translation, GatewaysFollowTheRulesOrderOfTablesEachOnce)
{
    Link({.index = 2, .name = "eth0"});
    Link({.index = 3, .name = "eth1"});
    snapshot.rulesRead = true;
    for (auto [priority, table] : {std::pair{0u, 255u}, {100u, 200u}, {32766u, 254u}, {32767u, 253u}, {40000u, 100u}})
        ReadRuleMessage(fixtures::RuleMessage(priority, table).get(), snapshot);
    Route(2, "10.1.0.1", 10);            // main
    Route(2, "10.1.0.9", 50, 200);       // a rule's table, before main
    Route(2, "10.1.0.8", 5, 200);
    Route(2, "10.1.0.1", 1, 100);        // the same gateway again, in a later table
    Route(2, "10.1.0.7", 1, 300);        // a table no rule looks up
    Route(3, "10.2.0.1", 0, 100);        // only a rule's table reaches eth1
    const IP_ADAPTER_INFO* record = Lay();

    EXPECT_EQ(Entries(record->GatewayList), (std::vector<std::string>{"10.1.0.8", "10.1.0.9", "10.1.0.1"}));
    EXPECT_EQ(Entries(record->Next->GatewayList), std::vector<std::string>{"10.2.0.1"});
    EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING));
}

TEST_F(Translation, RoutesThroughNexthopObjectsTakeTheirLinksAndGateways)
{
    Link({.index = 2, .name = "nha"});
    Link({.index = 3, .name = "nhb"});
    ReadRouteMessage(fixtures::NexthopRouteMessage(10, 100).get(), snapshot);
    ReadRouteMessage(fixtures::NexthopRouteMessage(30, 50).get(), snapshot);
    ReadRouteMessage(fixtures::NexthopRouteMessage(99, 1).get(), snapshot);  // no such nexthop
    ASSERT_TRUE(ReportRouteNeeds.needsNexthops(snapshot));
    ReadNexthopMessage(fixtures::NexthopMessage(10, 2, "198.51.100.1").get(), snapshot);
    ReadNexthopMessage(fixtures::NexthopMessage(11, 3, "198.51.101.1").get(), snapshot);
    ReadNexthopMessage(fixtures::NexthopMessage(12, 2, "198.51.100.2").get(), snapshot);
    ReadNexthopMessage(fixtures::NexthopMessage(13, 3, nullptr).get(), snapshot);  // no gateway
    ReadNexthopMessage(fixtures::NexthopGroupMessage(30, {12, 11, 13}).get(), snapshot);
    const IP_ADAPTER_INFO* record = Lay();

    // The group's members in its order, at the group route's lower metric.
    EXPECT_EQ(Entries(record->GatewayList), (std::vector<std::string>{"198.51.100.2", "198.51.100.1"}));
    EXPECT_EQ(Entries(record->Next->GatewayList), std::vector<std::string>{"198.51.101.1"});
}

// The kernel's compatibility mode (its default) names the nexthop object and
// spells out its paths in the route too; each path counts once, from the
// object where it is known, from the route where its dump was refused.
TEST_F(Translation, CompatibilityModeRoutesCountEachPathOnce)
{
    struct Case {
        const char* what;
        bool nexthopsKnown;
        std::vector<std::string> nha, nhb;
    };
    const Case cases[] = {
        {"objects known", true, {"198.51.100.3", "198.51.100.1"}, {"198.51.101.1"}},
        {"nexthop dump refused", false, {"198.51.100.3", "198.51.100.1"}, {"198.51.101.1"}},
    };
    for (const Case& c : cases) {
        snapshot = {};
        Link({.index = 2, .name = "nha"});
        Link({.index = 3, .name = "nhb"});
        ReadRouteMessage(fixtures::CompatNexthopRouteMessage(20, 50, {{2, "198.51.100.3"}, {3, "198.51.101.1"}}).get(),
                         snapshot);
        ReadRouteMessage(fixtures::CompatNexthopRouteMessage(10, 100, {{2, "198.51.100.1"}}).get(), snapshot);
        if (c.nexthopsKnown) {
            ReadNexthopMessage(fixtures::NexthopMessage(10, 2, "198.51.100.1").get(), snapshot);
            ReadNexthopMessage(fixtures::NexthopMessage(11, 3, "198.51.101.1").get(), snapshot);
            ReadNexthopMessage(fixtures::NexthopMessage(12, 2, "198.51.100.3").get(), snapshot);
            ReadNexthopMessage(fixtures::NexthopGroupMessage(20, {12, 11}).get(), snapshot);
        }
        const IP_ADAPTER_INFO* record = Lay();

        EXPECT_EQ(Entries(record->GatewayList), c.nha) << c.what;
        EXPECT_EQ(Entries(record->Next->GatewayList), c.nhb) << c.what;
        EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO) + 1 * sizeof(IP_ADDR_STRING)) << c.what;
        // Listing a gateway once would hide a path joined twice; a group of
        // n members spelt out would be joined n + 1 times.
        ASSERT_EQ(adapters.size(), 2u) << c.what;
        EXPECT_EQ(adapters[0].paths.size(), 2u) << c.what;
        EXPECT_EQ(adapters[1].paths.size(), 1u) << c.what;
    }
}

TEST_F(Translation, EachGatewayAndWinsRuleHoldsItsRow)
{
    using fixtures::RuleMessage;
    using fixtures::TypedDefaultRouteMessage;
    struct Row {
        const char* rule;
        std::vector<fixtures::Message> messages;
        std::vector<std::string> gateways;
    };
    using fixtures::Listed;
    const std::vector<std::string> Only = {"10.1.0.1"};
    fixtures::Message noLink = fixtures::RouteMessage(5, RT_TABLE_MAIN);
    std::uint32_t gateway = fixtures::IPv4("10.1.0.66");
    noLink.Bytes(RTA_GATEWAY, &gateway, 4);
    std::vector<Row> rows;
    rows.push_back({"a blackhole default route forwards nothing",
                    Listed(TypedDefaultRouteMessage(RTN_BLACKHOLE, 2, "10.1.0.66", 5)), Only});
    rows.push_back({"nor does an unreachable one", Listed(TypedDefaultRouteMessage(RTN_UNREACHABLE, 2, "10.1.0.66", 5)),
                    Only});
    rows.push_back({"nor a prohibit one", Listed(TypedDefaultRouteMessage(RTN_PROHIBIT, 2, "10.1.0.66", 5)), Only});
    rows.push_back({"a route through a link with no gateway is none", Listed(fixtures::LinkRouteMessage(2, 5)), Only});
    rows.push_back({"a route with a gateway and no link reaches no adapter", Listed(std::move(noLink)), Only});
    rows.push_back({"a VRF rule's table is the device's, never looked up",
                    Listed(RuleMessage(100, 100, FR_ACT_TO_TBL, true), RuleMessage(32766, RT_TABLE_MAIN),
                           fixtures::DefaultRouteMessage(2, "10.1.0.66", 5, 100)),
                    Only});
    rows.push_back({"the local table is not looked up",
                    Listed(RuleMessage(0, RT_TABLE_LOCAL), RuleMessage(32766, RT_TABLE_MAIN),
                           fixtures::DefaultRouteMessage(2, "10.1.0.66", 5, RT_TABLE_LOCAL)),
                    Only});
    rows.push_back({"a rule's table is looked up before main",
                    Listed(RuleMessage(100, 100), RuleMessage(32766, RT_TABLE_MAIN),
                           fixtures::DefaultRouteMessage(2, "10.1.0.66", 50, 100)),
                    {"10.1.0.66", "10.1.0.1"}});
    rows.push_back({"an IPv6 nexthop's gateway is no IPv4 one",
                    Listed(fixtures::Ipv6NexthopMessage(7, 2, "fe80::1"), fixtures::NexthopRouteMessage(7, 5)), Only});
    rows.push_back({"an IPv4 nexthop's is",
                    Listed(fixtures::NexthopMessage(7, 2, "10.1.0.66"), fixtures::NexthopRouteMessage(7, 5)),
                    {"10.1.0.66", "10.1.0.1"}});

    for (const Row& r : rows) {
        snapshot = KernelSnapshot{};
        Link({.index = 2, .name = "t0"});
        Address(2, "10.1.0.2", 24);
        Route(2, "10.1.0.1", 10);
        for (const fixtures::Message& message : r.messages) {
            if (message.get()->nlmsg_type == RTM_NEWRULE) {
                snapshot.rulesRead = true;
                ReadRuleMessage(message.get(), snapshot);
            } else if (message.get()->nlmsg_type == RTM_NEWNEXTHOP) {
                ReadNexthopMessage(message.get(), snapshot);
            } else {
                ReadRouteMessage(message.get(), snapshot);
            }
        }
        EXPECT_EQ(Entries(Lay()->GatewayList), r.gateways) << r.rule;
    }

    // The record holds two WINS servers: a lease's third is not laid.
    snapshot = KernelSnapshot{};
    Link({.index = 2, .name = "t0"});
    Address(2, "10.1.0.2", 24, 600);
    currentLeases["t0 10.1.0.2"] = "10.1.0.9 10.1.0.53 10.1.0.54 10.1.0.55";
    const IP_ADAPTER_INFO* record = Lay();
    EXPECT_EQ(Entries(record->PrimaryWinsServer), std::vector<std::string>{"10.1.0.53"});
    EXPECT_EQ(Entries(record->SecondaryWinsServer), std::vector<std::string>{"10.1.0.54"});
}

}  // namespace

// What the change watch hears of real kernel notifications: every change that
// can change the report, and none of a route daemon's churn of other prefixes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/kernel/ChangeWatch.h"
#include "platform/linux/kernel/KernelSnapshot.h"
#include "tests/platform/linux/kernel/OwnNetworkNamespace.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using fixtures::InOwnNetworkNamespace;
using fixtures::Ip;
using linux_platform::ChangeWatch;
using namespace linux_platform;

struct Case {
    const char* what;
    std::string command;  // ip's arguments; "-batch FILE" for many changes
    PartSet heard;        // the parts of a snapshot it changes; empty: none
};

// Whether the link came up in full: the kernel tells a veth's carrier some
// time after the link is set up (its link watch), in a notification of its
// own, which a case's watch must not hear as the case's.
bool CameUp(const char* link)
{
    for (int tries = 0; tries < 200; ++tries) {
        std::string command = std::string("ip -br link show dev ") + link;
        FILE* shown = popen(command.c_str(), "r");
        char line[256] = "";
        bool up = shown != nullptr && std::fgets(line, sizeof line, shown) != nullptr &&
                  std::string(line).find(" UP ") != std::string::npos;
        if (shown != nullptr)
            pclose(shown);
        if (up)
            return true;
        usleep(20 * 1000);
    }
    std::fprintf(stderr, "%s did not come up\n", link);
    return false;
}

std::string BatchPath(const test_support::TemporaryFolder& folder, const char* table)
{
    return folder.string() + "/" + table + ".batch";
}

// Routes to many prefixes at once, more than the watch's queue would hold.
std::string ManyRoutes(const test_support::TemporaryFolder& folder, const char* table)
{
    std::string path = BatchPath(folder, table);
    FILE* batch = std::fopen(path.c_str(), "w");
    for (int i = 0; i < 3000; ++i)
        std::fprintf(batch, "route add 10.%d.%d.0/24 via 10.240.0.1 table %s\n", 100 + i / 250, i % 250, table);
    std::fclose(batch);
    return "-batch " + path;
}

TEST(ChangeWatch, HearsWhatCanChangeTheReportAndNoOtherRoute)
{
    InOwnNetworkNamespace([] {
        test_support::TemporaryFolder batches("watch");
        if (!Ip("link set lo up") || !Ip("link add w0 type veth peer name w1") || !Ip("link set w0 up") ||
            !Ip("link set w1 up") || !Ip("addr add 10.240.0.2/24 dev w0") || !CameUp("w0") || !CameUp("w1"))
            return false;
        const std::vector<Case> cases = {
            {"a route to another prefix", "route add 10.241.0.0/24 via 10.240.0.1", {}},
            {"a route to another prefix in another table", "route add 10.241.0.0/24 via 10.240.0.1 table 100",
             {}},
            {"thousands of routes to other prefixes", ManyRoutes(batches, "main"), {}},
            {"the same in another table", ManyRoutes(batches, "100"), {}},
            {"a route replaced", "route replace 10.241.0.0/24 via 10.240.0.3", {}},
            {"a route withdrawn", "route del 10.241.0.0/24", {}},
            {"a default route added", "route add default via 10.240.0.1", RoutePart},
            {"a default route in another table", "route add default via 10.240.0.1 table 100", RoutePart},
            {"a default route withdrawn", "route del default via 10.240.0.1", RoutePart},
            {"an address", "addr add 10.240.0.9/24 dev w0", AddressPart},
            {"a link's alias", "link set w0 alias uplink", LinkPart},
            {"a rule", "rule add from 10.240.0.2 lookup 100", RoutePart},
            {"a nexthop object", "nexthop add id 7 via 10.240.0.1 dev w0", NexthopPart},
        };
        // qemu-user hands the guest's filter to the host's kernel as it is,
        // whose messages are in the host's byte order: on a guest of the other
        // order the filter keeps every route change, so only what must be
        // heard can be checked there.
        bool filterSeesOtherOrder = std::getenv("LISTADAPTERS_EMULATED") != nullptr &&
                                    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
        bool passed = true;
        for (const Case& c : cases) {
            if (filterSeesOtherOrder && c.heard.Empty())
                continue;
            ChangeWatch watch(linux_platform::KernelSockets(), 0);
            if (!watch.Start()) {
                std::fprintf(stderr, "the watch could not start\n");
                return false;
            }
            if (!Ip(c.command)) {
                std::fprintf(stderr, "ip %s failed\n", c.command.c_str());
                return false;
            }
            // Under qemu-user a filter that keeps every route change may let
            // a route through beside what must be heard, and a rule's or a
            // nexthop's message, which it cannot convert, fails the receive:
            // every part counts as heard.
            PartSet heard = watch.Heard();
            bool emulated = std::getenv("LISTADAPTERS_EMULATED") != nullptr;
            if (emulated ? (heard & c.heard) != c.heard : heard != c.heard) {
                std::fprintf(stderr, "%s: heard parts %#x, not %#x\n", c.what, heard.Bits(), c.heard.Bits());
                passed = false;
            }
            if (PartSet again = watch.Heard(); !again.Empty()) {
                std::fprintf(stderr, "%s: heard parts %#x again\n", c.what, again.Bits());
                passed = false;
            }
        }
        return passed;
    });
}

}  // namespace

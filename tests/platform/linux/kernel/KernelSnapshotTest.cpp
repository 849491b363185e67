// A set of dumps walked while the kernel changed them can hold a link or an
// address twice; the set that stands holds each once, the first as it came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/kernel/KernelSnapshot.h"
#include "platform/linux/kernel/MessageDecoders.h"
#include "tests/platform/linux/kernel/NetlinkFixtures.h"

namespace {

using namespace fixtures;
using namespace linux_platform;

// A walk told torn by what it gave: an entry twice, by the same keys the
// repeats are dropped by; the same address with another prefix or on
// another link is another entry.
TEST(KernelSnapshot, AWalkThatGaveAnEntryTwiceIsToldApart)
{
    struct Case {
        const char* what;
        std::vector<int> links;
        std::vector<std::pair<int, const char*>> addresses;  // link, address/24 (or /16 where it ends /16)
        bool linkTwice, addressTwice;
    };
    const Case cases[] = {
        {"each once", {1, 2, 3}, {{2, "10.1.0.5"}, {2, "10.1.0.6"}, {3, "10.1.0.5"}}, false, false},
        {"a link again after others", {1, 2, 3, 4, 2}, {}, true, false},
        {"an address again where the walk resumed", {}, {{2, "10.1.0.5"}, {2, "10.1.0.6"}, {2, "10.1.0.6"}},
         false, true},
        {"another prefix is another address", {}, {{2, "10.1.0.5"}, {2, "10.1.0.5/16"}}, false, false},
        {"nothing", {}, {}, false, false},
    };
    for (const Case& c : cases) {
        KernelSnapshot snapshot;
        for (int index : c.links)
            ReadLinkMessage(LinkMessage({.index = index, .name = "l" + std::to_string(index)}).get(), snapshot);
        for (const auto& [index, address] : c.addresses) {
            std::string text = address;
            bool wide = text.size() > 3 && text.substr(text.size() - 3) == "/16";
            ReadAddressMessage(AddressMessage(index, text.substr(0, wide ? text.size() - 3 : text.size()).c_str(),
                                              wide ? 16 : 24).get(),
                               snapshot);
        }
        EXPECT_EQ(GaveAnEntryTwice(snapshot, LinkPart), c.linkTwice) << c.what;
        EXPECT_EQ(GaveAnEntryTwice(snapshot, AddressPart), c.addressTwice) << c.what;
        EXPECT_FALSE(GaveAnEntryTwice(snapshot, RoutePart)) << c.what;
    }
}

TEST(KernelSnapshot, RepeatedLinksAndAddressesAreKeptOnce)
{
    KernelSnapshot snapshot;
    // Links dumped by hash bucket: one renamed under the walk comes again.
    ReadLinkMessage(LinkMessage({.index = 2, .name = "eth0"}).get(), snapshot);
    ReadLinkMessage(LinkMessage({.index = 3, .name = "eth1"}).get(), snapshot);
    ReadLinkMessage(LinkMessage({.index = 2, .name = "lan0"}).get(), snapshot);
    // An address added at the head of a link's list shifts the walk: the one after it comes again.
    ReadAddressMessage(AddressMessage(2, "10.1.0.5", 24).get(), snapshot);
    ReadAddressMessage(AddressMessage(2, "10.1.0.6", 24).get(), snapshot);
    ReadAddressMessage(AddressMessage(2, "10.1.0.5", 24).get(), snapshot);
    // The same address with another prefix, or on another link, is another.
    ReadAddressMessage(AddressMessage(2, "10.1.0.5", 16).get(), snapshot);
    ReadAddressMessage(AddressMessage(3, "10.1.0.5", 24).get(), snapshot);

    DropRepeats(snapshot);

    std::vector<std::string> links;
    for (const Link& link : snapshot.links)
        links.push_back(std::to_string(link.index) + " " + link.name);
    EXPECT_EQ(links, (std::vector<std::string>{"2 eth0", "3 eth1"}));
    std::vector<std::string> addresses;
    for (const Address& address : snapshot.addresses)
        addresses.push_back(std::to_string(address.index) + " " + std::to_string(*address.local) + "/" +
                            std::to_string(address.prefixLength));
    const std::string five = std::to_string(IPv4("10.1.0.5")), six = std::to_string(IPv4("10.1.0.6"));
    EXPECT_EQ(addresses, (std::vector<std::string>{"2 " + five + "/24", "2 " + six + "/24", "2 " + five + "/16",
                                                   "3 " + five + "/24"}));
}

}  // namespace

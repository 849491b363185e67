// Each client's lease record, from its bytes to the leases it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/base/Ipv4Text.h"
#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseEnd.h"
#include "tests/platform/linux/kernel/NetlinkFixtures.h"
#include "tests/platform/linux/leases/LeaseFixtures.h"

namespace {

using namespace linux_platform;
using namespace lease_fixtures;

// One lease as a line of text: interface, address, server and how it ends.
std::string Describe(const Lease& lease)
{
    std::string text = (lease.interfaceName.empty() ? "-" : lease.interfaceName) + " " + DottedIPv4(lease.address) +
                       " from " + DottedIPv4(lease.servers.dhcp);
    // Asked of EndOf rather than of one field, because a lease can be endless in more than one
    // way: by dhclient's "expire never", or by a lease time of 4294967295 alone. The second reads
    // "never for 4294967295".
    if (EndOf(lease, 0).kind == LeaseEnd::Kind::Never)
        text += " never";
    // A moment in seconds since the epoch, where the lease time below is a duration. The two are
    // independent and both are printed when both are there, as in "until 1798110000 for 3600"; a
    // record with neither gets no ending at all.
    if (lease.expires)
        text += " until " + std::to_string(*lease.expires);
    if (lease.leaseTime)
        text += " for " + std::to_string(*lease.leaseTime);
    // Prints the whole list in the order the reader gave, so a server dropped, added or moved
    // changes the text. The word "wins" comes once, before the first address; an empty list adds
    // nothing.
    for (std::size_t i = 0; i < lease.servers.wins.size(); ++i)
        text += (i == 0 ? " wins " : " ") + DottedIPv4(lease.servers.wins[i]);
    return text;
}

// What the reader of the format named `format` in LeaseFormats gives.
std::vector<std::string> Read(const std::string& format, const std::string& contents)
{
    // Goes through the same table the index reads its formats from, so a case runs the reader that
    // is really registered under that name and not one picked by the test.
    for (const LeaseFormat& known : LeaseFormats)
        if (format == known.name) {
            std::vector<std::string> texts;
            // The reader hands over its leases through this callback, one call for each. Each is
            // turned into text within the call, so nothing here refers to the Lease afterwards.
            known.read(contents, [&](Lease& lease) { texts.push_back(Describe(lease)); });
            // From here an empty result means that the format is known and its reader found no
            // lease.
            return texts;
        }
    // Needed because the empty list returned next is just what a case such as NetworkdEmpty
    // expects: a misspelt format name would pass unnoticed. ADD_FAILURE also works in a function
    // that returns a value, which FAIL does not.
    ADD_FAILURE() << "no lease format " << format;
    return {};
}

// One record with the leases it must give. The same rows drive the parameterised test and the
// check that each format has cases.
struct ReaderCase {
    const char* name;
    const char* format;  // a LeaseFormats name
    // A std::string because dhcpcd records are binary and hold zero bytes. A literal with such
    // bytes needs its length beside it, to be changed along with the bytes; without it the string
    // would end at the first zero.
    std::string contents;
    std::vector<std::string> leases;
};

// Holds no state, as the readers work on bytes in memory and need no files; it exists to carry the
// parameter.
class LeaseReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(LeaseReader, GivesEachLeaseWithItsServerAndEnd)
{
    // Compares whole lists, so a lease too many, one missing or a changed order fails as well as a
    // wrong field.
    EXPECT_EQ(Read(GetParam().format, GetParam().contents), GetParam().leases);
}

// Changes the first occurrence only, in a copy of the text. NetworkManager and dhclient cases do
// without it; it serves to blank the cookie of a DHCP reply, four bytes for four, which leaves
// everything after it at its offset.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // `from` has to occur in the text: otherwise find gives npos and replace throws
    // std::out_of_range.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Four blocks that end in different ways: a calendar date (11:00:00 on 2026/12/24 is 1798110000),
// an epoch number with a comment behind it, "never", and a lease time alone. The first also has a
// renew time, which must not be taken for the end. The third names no interface, and its quoted
// domain name holds a semicolon and braces that must not end the statement or the block. Two cases
// use this text, one with a cut-off block appended, so a change here has to be made in the
// expected leases of both.
const char DhclientBlocks[] =
    "default-duid \"\\000\\001\";\n"
    "lease {\n"
    "  interface \"eth0\";\n"
    "  fixed-address 192.0.2.50;\n"
    "  option subnet-mask 255.255.255.0;\n"
    "  option dhcp-lease-time 3600;\n"
    "  option dhcp-server-identifier 192.0.2.9;\n"
    "  renew 4 2026/12/24 10:00:00;\n"
    "  expire 4 2026/12/24 11:00:00;\n"
    "}\n"
    "lease {\n"
    "  interface \"eth1\";\n"
    "  fixed-address 192.0.2.51;\n"
    "  option dhcp-server-identifier 198.51.100.1;\n"
    "  expire epoch 1798113600; # Thu Dec 24 12:00:00 2026\n"
    "}\n"
    "lease {\n"
    "  fixed-address 192.0.2.52;\n"
    "  option domain-name \"example.test; with { braces }\";\n"
    "  option dhcp-server-identifier 192.0.2.53;\n"
    "  option dhcp-lease-time 4294967295;\n"
    "  expire never;\n"
    "}\n"
    "lease {\n"
    "  interface \"eth0\";\n"
    "  fixed-address 192.0.2.54;\n"
    "  option dhcp-lease-time 600;\n"
    "}\n";

// Kept as a named array because the last test searches it too. The dates are worked out in UTC:
// 2100 is no leap year, so 2100/03/02 00:00:01 is 60 days and 1 second after that year began,
// 4102444800 + 5184001 = 4107628801. A dhclient date that cannot be read costs the lease its end,
// not its place in the list. For dhcpcd, a WINS option of 6 bytes alone gives no servers, but
// followed by a copy of 2 bytes it makes 8, which is two addresses.
const ReaderCase ReaderCases[] = {
        ReaderCase{"NetworkdGood", "networkd", NetworkdLease("192.0.2.50", "192.0.2.53", "3600"),
                   {"- 192.0.2.50 from 192.0.2.53 for 3600"}},
        ReaderCase{"NetworkdInfinite", "networkd", NetworkdLease("192.0.2.50", "192.0.2.53", "4294967295"),
                   {"- 192.0.2.50 from 192.0.2.53 never for 4294967295"}},
        ReaderCase{"NetworkdNoLifetime", "networkd", NetworkdLease("192.0.2.50", "192.0.2.53", nullptr),
                   {"- 192.0.2.50 from 192.0.2.53"}},
        ReaderCase{"NetworkdBadServer", "networkd", NetworkdLease("192.0.2.50", "192.0.2.533", "60"),
                   {"- 192.0.2.50 from 0.0.0.0 for 60"}},
        ReaderCase{"NetworkdNoAddress", "networkd", "SERVER_ADDRESS=192.0.2.53\n", {}},
        ReaderCase{"NetworkdEmpty", "networkd", "", {}},
        // NetworkManager's device state: only its [dhcp4] section, which it
        // writes in the order of the keys' names.
        ReaderCase{"NetworkManagerLease", "networkmanager",
                   NetworkManagerLease("192.0.2.50", "192.0.2.53", 1798110000, "10.236.1.5 10.236.1.6"),
                   {"- 192.0.2.50 from 192.0.2.53 until 1798110000 for 600 wins 10.236.1.5 10.236.1.6"}},
        ReaderCase{"NetworkManagerNoWins", "networkmanager", NetworkManagerLease("192.0.2.50", "192.0.2.53", 1798110000),
                   {"- 192.0.2.50 from 192.0.2.53 until 1798110000 for 600"}},
        ReaderCase{"NetworkManagerThreeWinsServers", "networkmanager",
                   NetworkManagerLease("192.0.2.50", "192.0.2.53", 1798110000, "10.236.1.5  10.236.1.6 10.236.1.7 "),
                   {"- 192.0.2.50 from 192.0.2.53 until 1798110000 for 600 wins 10.236.1.5 10.236.1.6 10.236.1.7"}},
        ReaderCase{"NetworkManagerOnlyTheAddress", "networkmanager", NetworkManagerDevice({{"ip_address", "192.0.2.50"}}),
                   {"- 192.0.2.50 from 0.0.0.0"}},
        ReaderCase{"NetworkManagerInfinite", "networkmanager",
                   NetworkManagerDevice({{"dhcp_lease_time", "4294967295"}, {"ip_address", "192.0.2.50"}}),
                   {"- 192.0.2.50 from 0.0.0.0 never for 4294967295"}},
        ReaderCase{"NetworkManagerNoDhcp4Section", "networkmanager",
                   "[device]\nmanaged=true\n\n[dhcp6]\ndhcp4.ip_address=192.0.2.50\n", {}},
        ReaderCase{"NetworkManagerNoAddress", "networkmanager",
                   NetworkManagerDevice({{"dhcp_server_identifier", "192.0.2.53"}}), {}},
        // A value that is not what its key holds spoils the record.
        ReaderCase{"NetworkManagerBadExpiry", "networkmanager",
                   NetworkManagerDevice({{"expiry", "99999999999999999999"}, {"ip_address", "192.0.2.50"}}), {}},
        ReaderCase{"NetworkManagerBadWins", "networkmanager",
                   NetworkManagerLease("192.0.2.50", "192.0.2.53", 1798110000, "10.236.1.5 wins.example"), {}},
        ReaderCase{"NetworkManagerBadServer", "networkmanager",
                   NetworkManagerLease("192.0.2.50", "192.0.2.533", 1798110000), {}},
        ReaderCase{"NetworkManagerGarbage", "networkmanager", std::string("[dhcp4\n\0\xff=\n[dhcp4]]\n=\n", 20), {}},
        ReaderCase{"NetworkManagerEmpty", "networkmanager", "", {}},
        ReaderCase{"DhclientEveryBlockAndItsEnd", "dhclient", DhclientBlocks,
                   {"eth0 192.0.2.50 from 192.0.2.9 until 1798110000 for 3600",
                    "eth1 192.0.2.51 from 198.51.100.1 until 1798113600", "- 192.0.2.52 from 192.0.2.53 never for 4294967295",
                    "eth0 192.0.2.54 from 0.0.0.0 for 600"}},
        ReaderCase{"DhclientEmpty", "dhclient", "", {}},
        ReaderCase{"DhclientCutOffBlock", "dhclient",
                   std::string(DhclientBlocks) + "lease {\n  interface \"eth0\";\n  fixed-address 192.0.2.60;\n",
                   {"eth0 192.0.2.50 from 192.0.2.9 until 1798110000 for 3600",
                    "eth1 192.0.2.51 from 198.51.100.1 until 1798113600", "- 192.0.2.52 from 192.0.2.53 never for 4294967295",
                    "eth0 192.0.2.54 from 0.0.0.0 for 600"}},
        ReaderCase{"DhclientUnterminatedQuote", "dhclient",
                   "lease {\n  interface \"eth0;\n  fixed-address 192.0.2.50;\n}\n", {}},
        ReaderCase{"DhclientDatesPast2038", "dhclient",
                   "lease {\n  fixed-address 192.0.2.50;\n  expire 2 2100/03/02 00:00:01;\n}\n"
                   "lease {\n  fixed-address 192.0.2.51;\n  expire 4 2000/02/29 23:59:59;\n}\n",
                   {"- 192.0.2.50 from 0.0.0.0 until 4107628801", "- 192.0.2.51 from 0.0.0.0 until 951868799"}},
        ReaderCase{"DhclientBadDate", "dhclient",
                   "lease {\n  fixed-address 192.0.2.50;\n  expire 4 2026/13/24 11:00:00;\n}\n",
                   {"- 192.0.2.50 from 0.0.0.0"}},
        // A server's strings come back quoted, a quote or backslash escaped:
        // nothing inside them ends the string, or hides the lease after it.
        ReaderCase{"DhclientEscapedQuotes", "dhclient",
                   "lease {\n  interface \"eth0\";\n  fixed-address 192.0.2.50;\n"
                   "  option root-path \"\\\"a\\\\\\\"b\\\"\";\n"
                   "  option dhcp-server-identifier 192.0.2.9;\n}\n"
                   "lease {\n  interface \"eth1\";\n  fixed-address 192.0.2.51;\n"
                   "  option domain-name \"ends in a backslash\\\\\";\n"
                   "  option dhcp-server-identifier 192.0.2.10;\n}\n",
                   {"eth0 192.0.2.50 from 192.0.2.9", "eth1 192.0.2.51 from 192.0.2.10"}},
        ReaderCase{"DhclientEscapedInterfaceName", "dhclient",
                   "lease {\n  interface \"e\\164h\\\"0\";\n  fixed-address 192.0.2.50;\n}\n",
                   {"eth\"0 192.0.2.50 from 0.0.0.0"}},
        // Fields out of their ranges make no date (and no arithmetic on them).
        ReaderCase{"DhclientDateFieldsOutOfRange", "dhclient",
                   "lease {\n  fixed-address 192.0.2.50;\n  expire 4 2026/01/01 -999999999:00:00;\n}\n"
                   "lease {\n  fixed-address 192.0.2.51;\n  expire 4 2026/01/01 10:-5:00;\n}\n"
                   "lease {\n  fixed-address 192.0.2.52;\n  expire 4 2026/01/01 10:00:+5;\n}\n"
                   "lease {\n  fixed-address 192.0.2.53;\n  expire 4 99999/01/01 10:00:00;\n}\n"
                   "lease {\n  fixed-address 192.0.2.54;\n  expire 4 2026/1/01 10:00:00;\n}\n",
                   {"- 192.0.2.50 from 0.0.0.0", "- 192.0.2.51 from 0.0.0.0", "- 192.0.2.52 from 0.0.0.0",
                    "- 192.0.2.53 from 0.0.0.0", "- 192.0.2.54 from 0.0.0.0"}},
        ReaderCase{"DhclientLongStatementsAndStrayWords", "dhclient",
                   "a a a a a a a a a a a a a a a a;\nlease {\n  fixed-address 192.0.2.50;\n"
                   "  option dhcp-server-identifier 192.0.2.9 and many more words than any statement has;\n"
                   "  option dhcp-server-identifier 192.0.2.10;\n}\n",
                   {"- 192.0.2.50 from 192.0.2.10"}},
        // WINS servers (option 44) in the server's order, the first two kept;
        // a list that is not all addresses is none.
        ReaderCase{"DhclientWinsServers", "dhclient",
                   DhclientBlock("eth0", "192.0.2.50", "192.0.2.9", nullptr, "10.236.1.6") +
                       DhclientBlock("eth1", "192.0.2.51", "192.0.2.9", nullptr, "10.236.1.6,10.236.1.5") +
                       DhclientBlock("eth2", "192.0.2.52", "192.0.2.9", nullptr, "10.236.1.5, 10.236.1.6, 10.236.1.7") +
                       DhclientBlock("eth3", "192.0.2.53", "192.0.2.9", nullptr) +
                       DhclientBlock("eth4", "192.0.2.54", "192.0.2.9", nullptr, "10.236.1.5,wins.example") +
                       DhclientBlock("eth5", "192.0.2.55", "192.0.2.9", nullptr, "10.236.1.5,,10.236.1.300"),
                   {"eth0 192.0.2.50 from 192.0.2.9 wins 10.236.1.6", "eth1 192.0.2.51 from 192.0.2.9 wins 10.236.1.6 10.236.1.5",
                    "eth2 192.0.2.52 from 192.0.2.9 wins 10.236.1.5 10.236.1.6 10.236.1.7", "eth3 192.0.2.53 from 192.0.2.9",
                    "eth4 192.0.2.54 from 192.0.2.9", "eth5 192.0.2.55 from 192.0.2.9"}},
        ReaderCase{"DhcpcdOneWinsServer", "dhcpcd", DhcpReply("192.0.2.50", "192.0.2.53", 3600, {"10.236.1.6"}),
                   {"- 192.0.2.50 from 192.0.2.53 for 3600 wins 10.236.1.6"}},
        ReaderCase{"DhcpcdThreeWinsServers", "dhcpcd",
                   DhcpReply("192.0.2.50", "192.0.2.53", 3600, {"10.236.1.5", "10.236.1.6", "10.236.1.7"}),
                   {"- 192.0.2.50 from 192.0.2.53 for 3600 wins 10.236.1.5 10.236.1.6 10.236.1.7"}},
        ReaderCase{"DhcpcdWinsLengthNotOfAddresses", "dhcpcd",
                   DhcpReply("192.0.2.50", "192.0.2.53", 3600, {}, std::string("\x2C\x06\x0A\xEC\x01\x05\x0A\xEC", 8)),
                   {"- 192.0.2.50 from 192.0.2.53 for 3600"}},
        ReaderCase{"DhcpcdWinsEmpty", "dhcpcd", DhcpReply("192.0.2.50", "192.0.2.53", 3600, {}, std::string("\x2C\x00", 2)),
                   {"- 192.0.2.50 from 192.0.2.53 for 3600"}},
        ReaderCase{"DhcpcdWinsRunsPastTheEnd", "dhcpcd",
                   DhcpReply("192.0.2.50", "192.0.2.53", 3600, {}, std::string("\x2C\x08\x0A\xEC\x01\x05", 6)),
                   {"- 192.0.2.50 from 192.0.2.53 for 3600"}},
        // A long option comes in copies that are joined (RFC 3396).
        ReaderCase{"DhcpcdWinsSplitInTwoCopies", "dhcpcd",
                   DhcpReply("192.0.2.50", "192.0.2.53", 3600, {"10.236.1.5"},
                             std::string("\x2C\x04\x0A\xEC\x01\x06", 6)),
                   {"- 192.0.2.50 from 192.0.2.53 for 3600 wins 10.236.1.5 10.236.1.6"}},
        ReaderCase{"DhcpcdAddressSplitAcrossCopies", "dhcpcd",
                   DhcpReply("192.0.2.50", "192.0.2.53", 3600, {}, std::string("\x2C\x06\x0A\xEC\x01\x05\x0A\xEC"
                                                                               "\x2C\x02\x01\x06", 12)),
                   {"- 192.0.2.50 from 192.0.2.53 for 3600 wins 10.236.1.5 10.236.1.6"}},
        ReaderCase{"DhcpcdServerAndLeaseTimeSplit", "dhcpcd",
                   DhcpReply("192.0.2.50", nullptr, std::nullopt, {}, std::string("\x36\x02\xC0\x00\x36\x02\x02\x35"
                                                                                   "\x33\x01\x00\x33\x03\x00\x0E\x10", 16)),
                   {"- 192.0.2.50 from 192.0.2.53 for 3600"}},
        ReaderCase{"DhcpcdGood", "dhcpcd", DhcpReply("192.0.2.50", "192.0.2.53", 3600),
                   {"- 192.0.2.50 from 192.0.2.53 for 3600"}},
        ReaderCase{"DhcpcdInfinite", "dhcpcd", DhcpReply("192.0.2.50", "192.0.2.53", 0xFFFFFFFFu),
                   {"- 192.0.2.50 from 192.0.2.53 never for 4294967295"}},
        ReaderCase{"DhcpcdEmpty", "dhcpcd", "", {}},
        ReaderCase{"DhcpcdOptionRunsPastTheEnd", "dhcpcd",
                   DhcpReply("192.0.2.50", nullptr, std::nullopt).substr(0, 240) + std::string("\x36\x04\xC0\x00", 4),
                   {"- 192.0.2.50 from 0.0.0.0"}},
        ReaderCase{"DhcpcdNoCookie", "dhcpcd",
                   Replace(DhcpReply("192.0.2.50", "192.0.2.53", 60), std::string("\x63\x82\x53\x63", 4),
                           std::string(4, '\0')),
                   {}},
};

// Each row runs as a test of its own, named after the row's first field. GoogleTest wants these
// names unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, LeaseReader, testing::ValuesIn(ReaderCases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// A format the index reads (a row of LeaseFormats) is fuzzed by that row
// alone, and tested here by its cases: a format without cases is a gap.
TEST(LeaseFormats, EachHasReaderCases)
{
    // Starts from the table of formats, so a new row there fails until a case names it. The format
    // is made a std::string first, as comparing two C strings would compare their addresses.
    // EXPECT lets the loop go on, so each format without cases is reported in one run.
    for (const LeaseFormat& format : LeaseFormats)
        EXPECT_TRUE(std::any_of(std::begin(ReaderCases), std::end(ReaderCases),
                                [&](const ReaderCase& c) { return std::string(c.format) == format.name; }))
            << format.name;
}

}  // namespace

// Which lease holds an interface's address, among every client's files:
// lease files laid out under a folder of the test's own, as the clients lay
// them out under the root.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <fcntl.h>

#include <filesystem>
#include <limits>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/base/Ipv4Text.h"
#include "platform/linux/leases/LeaseIndex.h"
#include "tests/platform/linux/leases/LeaseFixtures.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace linux_platform;
using namespace lease_fixtures;

// 2026-12-24 10:00:00 UTC.
constexpr std::int64_t Now = 1798106400;

// The path matters as much as the contents: dhclient-eth0.leases names its interface,
// run/systemd/netif/leases/7 carries the interface index, and the shared dhclient.leases leaves
// the interface to be named inside its blocks.
struct LeaseFileFixture {
    const char* path;             // under the root
    // A string carries its own length, so contents with zero bytes in them reach the file whole.
    std::string contents;
    // A lease that gives a duration is counted from this time. A networkd lease of 3600 seconds in
    // a file written at Now - 7200 ended at Now - 3600 and is over; with the default time it ends
    // at Now + 3600 and is current.
    std::int64_t modified = Now;  // seconds since the epoch
};

// One row of the table: the files to place, the interface and address to ask about, and the
// servers expected back. A row that leaves out the last member expects no WINS servers.
struct IndexCase {
    // Becomes the end of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    std::vector<LeaseFileFixture> files;
    const char* interfaceName;
    // Must be well-formed IPv4 text, because the test dereferences what ParseIPv4 returns without
    // looking at it first.
    const char* address;
    std::optional<std::string> server;  // nothing: no current lease holds the address
    std::string wins = "";              // the WINS servers of that lease
};

// The test framework builds a new fixture for each row, so a row finds its own files and none left
// by the row before it.
class LeaseChoice : public testing::TestWithParam<IndexCase> {
protected:
    // Must stay declared before root, which is initialised from it: members are initialised in the
    // order of their declaration.
    test_support::TemporaryFolder folder{"leases"};
    std::filesystem::path root = folder.path();

    // Lays out one file and then dates it. The return type has to be void, since ASSERT_EQ leaves
    // the function by a plain return.
    void Place(const LeaseFileFixture& file)
    {
        std::filesystem::path path = root / file.path;
        // Makes the whole chain of parent folders. Folders that exist already are no error, so two
        // files of a row may share one.
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary that is closed at the end of this statement. That has to
        // happen before utime, because a later write would set the file's time back to the real
        // clock.
        std::ofstream(path, std::ios::binary) << file.contents;
        // The access time comes first, then the modified time, which is the one that lease
        // durations count from.
        utimbuf times{static_cast<time_t>(file.modified), static_cast<time_t>(file.modified)};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
};

// Places the row's files, asks the index for the lease of the row's interface and address, and
// compares the answer as text. Where several current leases hold the address, the latest end wins:
// an end of 1798120000 beats 1798110000 in whichever file or block it stands.
TEST_P(LeaseChoice, TheNewestCurrentLeaseOfAnyClientWins)
{
    const IndexCase& c = GetParam();
    for (const LeaseFileFixture& file : c.files)
        Place(file);
    // The clock is passed in as Now, so the rows give the same answer on whatever day they run.
    // The files must be in place before this, so that the index can find them.
    LeaseIndex index(root.string(), Now, {{c.interfaceName, *ParseIPv4(c.address)}});
    // The 7 is the interface index. It matches the last part of run/systemd/netif/leases/7 and
    // run/NetworkManager/devices/7, and it is why the row with devices/8 expects no lease.
    std::optional<LeaseServers> lease = index.CurrentLease(c.interfaceName, 7, *ParseIPv4(c.address));
    std::optional<std::string> text;
    std::string wins;
    // Without a lease, text stays empty as an optional and wins as a string, which is what a row
    // with std::nullopt and the default wins expects.
    if (lease) {
        text = DottedIPv4(lease->dhcp);
        for (std::uint32_t server : lease->wins)
            wins += (wins.empty() ? "" : " ") + DottedIPv4(server);
    }
    // Compares optionals, so a missing lease equals only a row that expects none, and a failure
    // shows both sides.
    EXPECT_EQ(text, c.server);
    EXPECT_EQ(wins, c.wins);
}

// In seconds, for ends and file times written relative to Now.
constexpr std::int64_t Hour = 3600;

// A lease time counted from a file time at the end of what 64 bits hold
// (tmpfs keeps such times) stays at the end, current, rather than wrapping
// round into the past.
TEST(LeaseIndexTime, AFileTimeAtTheEndOfTimeDoesNotWrap)
{
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // six X's.
    char folder[] = "/dev/shm/listadapters-leases-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    std::filesystem::path root = folder;
    std::filesystem::path file = root / "var/lib/dhcpcd/eth0.lease";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << DhcpReply("192.0.2.50", "192.0.2.7", 600);
    // The lease lasts 600 seconds from a file time 100 seconds short of the largest time_t, so
    // with a 64-bit time_t the plain sum would pass the limit by 500.
    timespec times[2] = {{std::numeric_limits<time_t>::max() - 100, 0}, {std::numeric_limits<time_t>::max() - 100, 0}};
    struct stat status {};
    // A file system may accept a time and store a different one, so the time is read back. Only an
    // exact match shows that the index will meet the late time.
    bool kept = utimensat(AT_FDCWD, file.c_str(), times, 0) == 0 && stat(file.c_str(), &status) == 0 &&
                status.st_mtime == times[1].tv_sec;
    if (kept) {
        LeaseIndex index(root.string(), Now, {{"eth0", *ParseIPv4("192.0.2.50")}});
        std::optional<LeaseServers> lease = index.CurrentLease("eth0", 7, *ParseIPv4("192.0.2.50"));
        // The "none" text lets a missing lease fail the comparison rather than dereference an
        // empty optional.
        EXPECT_EQ(lease.has_value() ? DottedIPv4(lease->dhcp) : "none", "192.0.2.7");
    }
    // Comes before the skip below, which returns from the test and would otherwise leave the
    // folder behind.
    std::filesystem::remove_all(root);
    // Reports the test as skipped, since passing would claim a check that was not made.
    if (!kept)
        GTEST_SKIP() << "this file system does not keep times that late";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LeaseChoice,
    testing::Values(
        IndexCase{"NoLeaseFiles", {}, "eth0", "192.0.2.50", std::nullopt},
        IndexCase{"NetworkdByInterfaceIndex",
                  {{"run/systemd/netif/leases/7", NetworkdLease("192.0.2.50", "192.0.2.1", "3600")}},
                  "eth0", "192.0.2.50", "192.0.2.1"},
        IndexCase{"NetworkdLifetimeOverSinceTheFileWasWritten",
                  {{"run/systemd/netif/leases/7", NetworkdLease("192.0.2.50", "192.0.2.1", "3600"), Now - 2 * Hour}},
                  "eth0", "192.0.2.50", std::nullopt},
        IndexCase{"InfiniteLeaseFromLongAgo",
                  {{"run/systemd/netif/leases/7", NetworkdLease("192.0.2.50", "192.0.2.1", "4294967295"), 0}},
                  "eth0", "192.0.2.50", "192.0.2.1"},
        IndexCase{"OtherAddressIsNoLeaseOfThisOne",
                  {{"run/systemd/netif/leases/7", NetworkdLease("192.0.2.77", "192.0.2.1", "3600")}},
                  "eth0", "192.0.2.50", std::nullopt},
        IndexCase{"ExpiredIfupdownFileLosesToTheCurrentNetworkManagerLease",
                  {{"var/lib/dhcp/dhclient.eth0.leases",
                    DhclientBlock("eth0", "192.0.2.50", "203.0.113.9", "3 2019/01/02 03:04:05"), 1546398245},
                   {"var/lib/NetworkManager/dhclient-0b8a8f2c-11aa-4c1e-9d3f-5d7e1f2a3b4c-eth0.lease",
                    DhclientBlock("eth0", "192.0.2.50", "192.0.2.1", "4 2026/12/24 11:00:00")}},
                  "eth0", "192.0.2.50", "192.0.2.1"},
        IndexCase{"LatestExpiryWinsWhateverTheFileOrder",
                  {{"var/lib/dhcp/dhclient.leases", DhclientBlock("eth0", "192.0.2.50", "192.0.2.3", "epoch 1798120000")},
                   {"var/lib/dhclient/dhclient-eth0.leases",
                    DhclientBlock(nullptr, "192.0.2.50", "192.0.2.2", "epoch 1798110000")}},
                  "eth0", "192.0.2.50", "192.0.2.3"},
        // Both current: the later block ends first.
        IndexCase{"WithinOneFileTheLaterBlockNeedNotWin",
                  {{"var/lib/dhcp/dhclient.eth0.leases",
                    DhclientBlock(nullptr, "192.0.2.50", "192.0.2.4", "epoch 1798120000") +
                        DhclientBlock(nullptr, "192.0.2.50", "192.0.2.5", "epoch 1798110000")}},
                  "eth0", "192.0.2.50", "192.0.2.4"},
        IndexCase{"WithinOneFileTheLatestEndWins",
                  {{"var/lib/dhcp/dhclient.eth0.leases",
                    DhclientBlock(nullptr, "192.0.2.50", "192.0.2.4", "epoch 1798110000") +
                        DhclientBlock(nullptr, "192.0.2.50", "192.0.2.5", "epoch 1798120000") +
                        DhclientBlock(nullptr, "192.0.2.50", "192.0.2.6", "epoch 1798115000")}},
                  "eth0", "192.0.2.50", "192.0.2.5"},
        IndexCase{"SharedFileBlockOfAnotherInterface",
                  {{"var/lib/dhcp/dhclient.leases", DhclientBlock("eth1", "192.0.2.50", "192.0.2.1", "never")}},
                  "eth0", "192.0.2.50", std::nullopt},
        IndexCase{"NeverExpiringBeatsAnyDate",
                  {{"var/lib/dhcp/dhclient.leases", DhclientBlock("eth0", "192.0.2.50", "192.0.2.6", "never")},
                   {"var/lib/dhcpcd/eth0.lease", DhcpReply("192.0.2.50", "192.0.2.7", 7 * 24 * 3600)}},
                  "eth0", "192.0.2.50", "192.0.2.6"},
        IndexCase{"DhcpcdLeaseTimeFromTheFileTime",
                  {{"var/lib/dhcpcd/dhcpcd-eth0.lease", DhcpReply("192.0.2.50", "192.0.2.7", 600), Now - 300}},
                  "eth0", "192.0.2.50", "192.0.2.7"},
        IndexCase{"DhcpcdLeaseOver",
                  {{"var/db/dhcpcd/eth0.lease", DhcpReply("192.0.2.50", "192.0.2.7", 600), Now - 900}},
                  "eth0", "192.0.2.50", std::nullopt},
        // Past 2038, where a 32-bit time ends (the clock of a machine set
        // late, or a file copied from one).
        IndexCase{"DhcpcdFileWrittenPast2038",
                  {{"var/lib/dhcpcd/eth0.lease", DhcpReply("192.0.2.50", "192.0.2.7", 600), 2240000000}},
                  "eth0", "192.0.2.50", "192.0.2.7"},
        // The WINS servers come with the DHCP server, from the one lease that wins.
        IndexCase{"WinsServersOfTheNewestLease",
                  {{"var/lib/dhcp/dhclient.leases",
                    DhclientBlock("eth0", "192.0.2.50", "192.0.2.1", "4 2026/12/24 11:00:00",
                                  "10.236.1.9")},
                   {"var/lib/NetworkManager/dhclient-0b8a8f2c-11aa-4c1e-9d3f-5d7e1f2a3b4c-eth0.lease",
                    DhclientBlock("eth0", "192.0.2.50", "192.0.2.2", "4 2026/12/24 12:00:00",
                                  "10.236.1.5,10.236.1.6")}},
                  "eth0", "192.0.2.50", "192.0.2.2", "10.236.1.5 10.236.1.6"},
        IndexCase{"NewestLeaseWithoutWins",
                  {{"var/lib/dhcp/dhclient.leases",
                    DhclientBlock("eth0", "192.0.2.50", "192.0.2.1", "4 2026/12/24 12:00:00")},
                   {"var/lib/dhcpcd/eth0.lease", DhcpReply("192.0.2.50", "192.0.2.7", 600, {"10.236.1.7"})}},
                  "eth0", "192.0.2.50", "192.0.2.1", ""},
        // NetworkManager's own client: its device file, named by the interface index (7 here).
        IndexCase{"NetworkManagerDeviceLease",
                  {{"run/NetworkManager/devices/7",
                    NetworkManagerLease("192.0.2.50", "192.0.2.8", Now + Hour, "10.236.1.5 10.236.1.6")}},
                  "eth0", "192.0.2.50", "192.0.2.8", "10.236.1.5 10.236.1.6"},
        IndexCase{"NetworkManagerDeviceLeaseExpired",
                  {{"run/NetworkManager/devices/7", NetworkManagerLease("192.0.2.50", "192.0.2.8", Now - 1)}},
                  "eth0", "192.0.2.50", std::nullopt},
        // A lease is held up to its end, not at it.
        IndexCase{"NetworkManagerDeviceLeaseEndingNow",
                  {{"run/NetworkManager/devices/7", NetworkManagerLease("192.0.2.50", "192.0.2.8", Now)}},
                  "eth0", "192.0.2.50", std::nullopt},
        IndexCase{"NetworkManagerAnotherDevicesFile",
                  {{"run/NetworkManager/devices/8", NetworkManagerLease("192.0.2.50", "192.0.2.8", Now + Hour)}},
                  "eth0", "192.0.2.50", std::nullopt},
        IndexCase{"NetworkManagerAnotherAddress",
                  {{"run/NetworkManager/devices/7", NetworkManagerLease("192.0.2.51", "192.0.2.8", Now + Hour)}},
                  "eth0", "192.0.2.50", std::nullopt},
        IndexCase{"NetworkManagerLeaseTimeFromTheFileTime",
                  {{"run/NetworkManager/devices/7",
                    NetworkManagerDevice({{"dhcp_lease_time", "600"}, {"ip_address", "192.0.2.50"}}), Now - 900}},
                  "eth0", "192.0.2.50", std::nullopt},
        IndexCase{"NetworkManagerBesideItsDhclientTheLaterEndWins",
                  {{"run/NetworkManager/devices/7", NetworkManagerLease("192.0.2.50", "192.0.2.8", 1798120000)},
                   {"var/lib/NetworkManager/dhclient-0b8a8f2c-11aa-4c1e-9d3f-5d7e1f2a3b4c-eth0.lease",
                    DhclientBlock("eth0", "192.0.2.50", "192.0.2.9", "epoch 1798110000")}},
                  "eth0", "192.0.2.50", "192.0.2.8"},
        IndexCase{"NetworkManagerAndDhclientEndingTogetherDhclientStands",
                  {{"run/NetworkManager/devices/7", NetworkManagerLease("192.0.2.50", "192.0.2.8", 1798110000)},
                   {"var/lib/NetworkManager/dhclient-0b8a8f2c-11aa-4c1e-9d3f-5d7e1f2a3b4c-eth0.lease",
                    DhclientBlock("eth0", "192.0.2.50", "192.0.2.9", "epoch 1798110000")}},
                  "eth0", "192.0.2.50", "192.0.2.9"},
        IndexCase{"CurrentLeaseNamingNoServer",
                  {{"var/lib/dhcpcd5/dhcpcd-eth0.lease", DhcpReply("192.0.2.50", nullptr, 600)}},
                  "eth0", "192.0.2.50", "0.0.0.0"}),
    [](const testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

}  // namespace

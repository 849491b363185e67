// The small helpers every part uses: dotted IPv4 both ways, a small file
// read whole, and the line a refused read leaves on standard error.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/linux/base/FailureReport.h"
#include "platform/linux/base/Ipv4Text.h"
#include "platform/linux/base/SmallFile.h"
#include "tests/support/StandardError.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace linux_platform;

// Addresses are parsed and written back as text, failures are reported into a captured standard
// error, and files are read back from a temporary folder. StandardErrorOf runs a callable and
// returns what it wrote, so whole lines are compared. A reported line is not written again in the
// same run, so a path, operation and error already used by one test would give another an empty
// capture.
TEST(Ipv4Text, ParsesOnlyFourDecimalBytes)
{
    struct Case {
        const char* text;
        std::optional<const char*> dotted;  // what it reads back as; nothing: no address
    };
    const Case cases[] = {
        {"192.0.2.50", "192.0.2.50"}, {"0.0.0.0", "0.0.0.0"}, {"255.255.255.255", "255.255.255.255"},
        {"192.0.2.256", std::nullopt}, {"192.0.2", std::nullopt}, {"192.0.2.5.1", std::nullopt},
        {"192.0.2.x", std::nullopt}, {"", std::nullopt}, {" 192.0.2.5", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<std::uint32_t> address = ParseIPv4(c.text);
        // Stops the test on a mismatch, so that the expected text below is not read from an empty
        // optional.
        ASSERT_EQ(address.has_value(), c.dotted.has_value()) << c.text;
        if (address) {
            EXPECT_EQ(DottedIPv4(*address), *c.dotted) << c.text;
        }
    }
}

TEST(Ipv4Text, WritesEveryByteAsTheCLibraryDoes)
{
    for (unsigned value = 0; value < 256; ++value) {
        for (int position = 0; position < 4; ++position) {
            unsigned char bytes[4] = {192, 0, 2, 7};
            bytes[position] = static_cast<unsigned char>(value);
            std::uint32_t address;
            // Copying the bytes keeps their order in memory, which is what inet_ntop reads, so the
            // check does not depend on the machine's byte order.
            std::memcpy(&address, bytes, sizeof address);
            char expected[INET_ADDRSTRLEN];
            ASSERT_NE(inet_ntop(AF_INET, &address, expected, sizeof expected), nullptr);
            ASSERT_EQ(DottedIPv4(address), expected);
        }
    }
}

using test_support::StandardErrorOf;

TEST(FailureReport, ARefusedReadIsToldUnlessTheFileIsNotThereOrNotTheUsers)
{
    // The first two mean that the path is not there, the last two that this user may not read it;
    // neither is worth a line.
    for (int quiet : {ENOENT, ENOTDIR, EACCES, EPERM})
        EXPECT_EQ(StandardErrorOf([&] { ReportReadFailure("open", "/var/lib/dhcp/x", quiet); }), "") << quiet;
    EXPECT_EQ(StandardErrorOf([] { ReportReadFailure("read", "/sys/class/net/eth0/address", EIO); }),
              "listadapters: read /sys/class/net/eth0/address: Input/output error\n");
}

// Each line once a run, however often its failure comes, and however many
// other lines came between.
TEST(FailureReport, EachLineIsWrittenOnce)
{
    std::string written = StandardErrorOf([] {
        // The three failures take turns, so remembering only the last line would not pass: nine
        // calls must leave three lines, in the order they first came.
        for (int round = 0; round < 3; ++round) {
            ReportReadFailure("read", "/var/lib/dhcp/once-a", EIO);
            ReportReadFailure("read", "/var/lib/dhcp/once-b", ELOOP);
            ReportFailure("netlink receive once", ENOBUFS);
        }
    });
    EXPECT_EQ(written,
              "listadapters: read /var/lib/dhcp/once-a: Input/output error\n"
              "listadapters: read /var/lib/dhcp/once-b: Too many levels of symbolic links\n"
              "listadapters: netlink receive once: No buffer space available\n");
    // A link's name in a path reaches the terminal without its control bytes.
    EXPECT_EQ(StandardErrorOf([] { ReportReadFailure("stat", "/sys/class/net/e\x1b[2J/wireless", EIO); }),
              "listadapters: stat /sys/class/net/e?[2J/wireless: Input/output error\n");
}

TEST(SmallFile, ReadsAFileWholeAndNothingThatIsNotOne)
{
    test_support::TemporaryFolder folder("small");
    std::string path = folder.string() + "/lease";
    // Longer than 64 KiB, so a reader that stopped after one buffer of that size would return too
    // little.
    std::string contents(70000, 'x');
    // The unnamed stream closes at the end of the statement, so the contents are in the file
    // before it is read.
    std::ofstream(path) << contents;
    std::optional<SmallFile> file = ReadSmallFile(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->contents, contents);
    // Linux lets a folder be opened for reading, so a successful open alone must not count as a
    // file.
    EXPECT_FALSE(ReadSmallFile(folder.string()));
    EXPECT_FALSE(ReadSmallFile(folder.string() + "/missing"));
}

}  // namespace

// udev's hardware database: a database of the test's own, compiled by
// systemd-hwdb, found where the database's paths say, so the machine's own
// never answers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/hardware/UdevHardwareDatabase.h"
#include "tests/platform/linux/hardware/TestHardwareNames.h"
#include "tests/support/StandardError.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using linux_platform::UdevHardwareDatabase;

namespace fs = std::filesystem;

class UdevHardwareDatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SYSTEMD_HWDB();
        fs::create_directories(root_.path() / "etc/udev/hwdb.d");
        std::ofstream(root_.path() / "etc/udev/hwdb.d/test.hwdb") << TestHardwareNames;
        std::string command = "systemd-hwdb update --root " + root_.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_TRUE(fs::exists(Compiled()));
    }

    std::string Compiled() const { return (root_.path() / "etc/udev/hwdb.bin").string(); }
    std::string Missing() const { return (root_.path() / "missing/hwdb.bin").string(); }

    test_support::TemporaryFolder root_{"hwdb"};
};

TEST_F(UdevHardwareDatabaseTest, NamesVendorAndModelFromTheDatabase)
{
    struct Case {
        const char* what;
        const char* modalias;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"a PCI device", "pci:v0000F00Dd0000BEEF", "Test Vendor, Inc. Test Card 2.0"},
        {"a USB device, as the walk asks for it", "usb:v1D6Bp0003*", "Test USB Maker Test Hub"},
        {"a vendor known without the model", "pci:v0000F00Dd00000001", ""},
        {"a vendor with no models at all", "pci:v0000F00Ed0000BEEF", ""},
        {"an unknown vendor", "pci:v00001234d0000BEEF", ""},
    };
    // The first path that exists is the database: the missing one before it is passed over.
    UdevHardwareDatabase database({Missing(), Compiled()});
    for (const Case& c : cases)
        EXPECT_EQ(database.VendorAndModel(c.modalias), c.name) << c.what;
}

TEST_F(UdevHardwareDatabaseTest, NoDatabaseNamesNothing)
{
    UdevHardwareDatabase database({Missing()});
    EXPECT_EQ(database.VendorAndModel("pci:v0000F00Dd0000BEEF"), "");
}

// A database that is there but cannot be read is not passed over for an
// older one, as udev does not.
TEST_F(UdevHardwareDatabaseTest, AnUnreadableFirstDatabaseIsNotPassedOver)
{
    fs::path folder = root_.path() / "unreadable";
    fs::create_directories(folder);
    fs::copy_file(Compiled(), folder / "hwdb.bin");
    ::chmod(folder.c_str(), 0);
    bool searchable = ::access((folder / "hwdb.bin").c_str(), R_OK) == 0;  // root reads it all the same
    UdevHardwareDatabase database({(folder / "hwdb.bin").string(), Compiled()});
    EXPECT_EQ(database.VendorAndModel("pci:v0000F00Dd0000BEEF"), searchable ? "Test Vendor, Inc. Test Card 2.0" : "");
    ::chmod(folder.c_str(), 0755);
}

// A database rewritten in place while it is mapped: the lookup that meets
// the cut names nothing, one line names the file, and the run goes on.
// Each cut in a child of its own, so that a fault not caught shows as its death.
TEST_F(UdevHardwareDatabaseTest, ACutDatabaseNamesNothingAndSaysSo)
{
    if (std::getenv("LISTADAPTERS_EMULATED"))
        GTEST_SKIP() << "qemu-user 7.2 mishandles a fault past a mapped file's end: it tells a wrong address "
                        "(a page off on armhf, garbage on s390x), and on aarch64 under a 7.x host kernel it "
                        "never delivers the fault and spins";
    std::uintmax_t size = fs::file_size(Compiled());
    const std::uintmax_t cuts[] = {0, size / 2, 80};  // nothing, half, the header
    for (std::uintmax_t cut : cuts) {
        fs::path copy = root_.path() / ("cut-" + std::to_string(cut) + ".bin");
        fs::copy_file(Compiled(), copy, fs::copy_options::overwrite_existing);
        pid_t child = ::fork();
        if (child == 0) {
            ::alarm(60);  // a lookup that never returns shows as a death, not a hung run
            UdevHardwareDatabase database({copy.string()});
            bool named = database.VendorAndModel("pci:v0000F00Dd0000BEEF") == "Test Vendor, Inc. Test Card 2.0";
            std::string said = test_support::StandardErrorOf([&] {
                ::truncate(copy.c_str(), static_cast<off_t>(cut));
                named = named && database.VendorAndModel("usb:v1D6Bp0003*").empty();
            });
            bool told = said == "listadapters: read " + copy.string() + ": the file was cut while it was read\n";
            ::_exit(named && told ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "cut to " << cut << " bytes: "
            << (WIFSIGNALED(status) ? "died of signal " + std::to_string(WTERMSIG(status))
                                    : "exit " + std::to_string(WEXITSTATUS(status)));
    }
}

}  // namespace

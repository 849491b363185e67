// udev's hardware database where udev's tools find it: a database of the
// test's own, compiled by systemd-hwdb and put where they look, in a private mount
// namespace of a child process, so the machine's own never answers.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/hardware/UdevHardwareDatabase.h"
#include "tests/platform/linux/hardware/TestHardwareNames.h"

namespace {

using linux_platform::UdevHardwareDatabase;

namespace fs = std::filesystem;

// Where udev's tools look for the compiled database, the first found wins.
const char* const DatabaseFolders[] = {"/etc/systemd/hwdb", "/etc/udev", "/usr/lib/systemd/hwdb", "/usr/lib/udev"};

class UdevHardwareDatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            if (std::getenv("CI") != nullptr)
                FAIL() << "needs root: it mounts over the hardware database, and CI runs as root";
            GTEST_SKIP() << "needs root: it mounts over the hardware database";
        }
        SKIP_WITHOUT_SYSTEMD_HWDB();
        char pattern[] = "/tmp/listadapters-hwdb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/etc/udev/hwdb.d");
        std::ofstream(root_ + "/etc/udev/hwdb.d/test.hwdb") << TestHardwareNames;
        std::string command = "systemd-hwdb update --root " + root_;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_TRUE(fs::exists(root_ + "/etc/udev/hwdb.bin"));
    }

    void TearDown() override
    {
        if (!root_.empty())
            fs::remove_all(root_);
    }

    // What `lookup` gives, run in a child whose only database is the test's
    // own (or none, with `installed` false).
    std::string InOwnMounts(bool installed, const std::function<std::string()>& lookup)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return "pipe failed";
        pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            std::string answer = HideDatabases(installed) ? lookup() : "the mounts failed";
            if (write(fds[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
                _exit(3);
            _exit(0);
        }
        close(fds[1]);
        std::string answer;
        char chunk[256];
        for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
            answer.append(chunk, static_cast<std::size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
        return answer;
    }

    bool HideDatabases(bool installed)
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        for (const char* folder : DatabaseFolders) {
            struct stat status;
            if (stat(folder, &status) == 0 && mount("tmpfs", folder, "tmpfs", 0, nullptr) != 0)
                return false;
        }
        if (!installed)
            return true;
        std::error_code error;
        return fs::copy_file(root_ + "/etc/udev/hwdb.bin", "/etc/udev/hwdb.bin", error);
    }

    std::string root_;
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
    std::string answers = InOwnMounts(true, [&] {
        UdevHardwareDatabase database;
        std::string all;
        for (const Case& c : cases)
            all += database.VendorAndModel(c.modalias) + "\n";
        return all;
    });
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = answers.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(answers.substr(start, end - start));
    ASSERT_EQ(lines.size(), cases.size()) << answers;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].name) << cases[i].what;
}

TEST_F(UdevHardwareDatabaseTest, NoDatabaseNamesNothing)
{
    std::string answer = InOwnMounts(false, [] {
        UdevHardwareDatabase database;
        return "[" + database.VendorAndModel("pci:v0000F00Dd0000BEEF") + "]";
    });
    EXPECT_EQ(answer, "[]");
}

}  // namespace

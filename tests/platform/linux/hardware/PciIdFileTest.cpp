// How much of the PCI ID file one lookup brings in from the disk: the file's
// pages are dropped from memory first, as after a boot, and the kernel
// counts the pages the lookup left there (mincore). A search that walks a
// long list page by page, rather than reading a few pages, shows here.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/hardware/PciIdFile.h"
#include "tests/support/ForkedChildren.h"
#include "tests/support/StandardError.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using linux_platform::PciIdFile;

// The names by reading the lines in turn: what the search must find.
std::string NamesByReading(const std::string& text, unsigned vendor, unsigned device)
{
    char vendorId[8], deviceId[8];
    std::snprintf(vendorId, sizeof vendorId, "%04x ", vendor);
    std::snprintf(deviceId, sizeof deviceId, "\t%04x ", device);
    std::istringstream lines(text);
    std::string line, names;
    bool inVendor = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '\t' && line[0] != '#') {
            if (inVendor)
                break;
            inVendor = line.compare(0, 5, vendorId) == 0;
            if (inVendor)
                names = line.substr(line.find_first_not_of(' ', 5)) + "|";
        } else if (inVendor && line.compare(0, 6, deviceId) == 0) {
            return names + line.substr(line.find_first_not_of(' ', 6));
        }
    }
    return names.empty() ? "|" : names;
}

// A file of the real one's shape: 2340 vendors in order, most with a few
// devices and subsystems, a few with lists of a hundred pages and more.
std::string ShapedFile()
{
    std::string text = "#\tList of PCI ID's\n#\n\n";
    char line[96];
    for (unsigned vendor = 0x0001; vendor < 0xffff; vendor += 28) {
        std::snprintf(line, sizeof line, "%04x  Vendor %04x\n", vendor, vendor);
        text += line;
        unsigned devices = vendor == 0x0ff9 || vendor == 0x1031 ? 1200
                           : vendor == 0x10bd || vendor == 0x80a1 ? 4000
                                                                  : vendor % 9;
        for (unsigned device = 0; device < devices; ++device) {
            std::snprintf(line, sizeof line, "\t%04x  Device %04x of %04x\n", device * 3, device * 3, vendor);
            text += line;
            if (device % 3 == 2) {
                std::snprintf(line, sizeof line, "\t\t%04x %04x  A subsystem\n", vendor, device);
                text += line;
            }
        }
    }
    return text + "C 00  Unclassified device\n\t00  Non-VGA unclassified device\nC 02  Network controller\n";
}

// The file's pages in memory now.
std::size_t ResidentPages(const std::string& path, std::size_t size)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident((size + page - 1) / page);
    ::mincore(mapped, size, resident.data());
    ::munmap(mapped, size);
    std::size_t count = 0;
    for (unsigned char r : resident)
        count += r & 1;
    return count;
}

// Whether a fault in a mapping marked for random access brings in that page
// alone here; an emulator (qemu-user) passes the advice over, and the disk's
// readahead then brings in the file around the fault.
bool OnePageAFault(const std::string& path, std::size_t size)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ::madvise(mapped, size, MADV_RANDOM);
    volatile char touched = static_cast<const char*>(mapped)[size / 2];
    (void)touched;
    ::munmap(mapped, size);
    return ResidentPages(path, size) <= 2;
}

void DropPages(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

struct Lookup {
    const char* what;
    unsigned vendor, device;
    std::size_t mostPages;  // 0: the search's own bound (SearchBound)
};

// A lookup that may read the whole file: one for a vendor it lacks.
constexpr std::size_t WholeFile = ~std::size_t{0};

// The most pages a lookup's search reads: a guess and a halving a page
// each, in both of its searches (the vendor's line, then the device's),
// and the long lists its guesses fell into read whole, one on either side
// of what it sought. Past it, a search reads lists it needs not, or reads
// on from guesses that tell it nothing.
std::size_t SearchBound(const std::string& text)
{
    std::size_t pages = (text.size() + 4095) / 4096, longest = 0, start = 0;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        bool vendor = std::isxdigit(static_cast<unsigned char>(text[at])) != 0 || text[at] == 'C';
        if (vendor) {
            longest = std::max(longest, at - start);
            start = at;
        }
        if (text.find('\n', at) == std::string::npos)
            break;
    }
    std::size_t halvings = 0;
    while ((std::size_t{1} << halvings) < pages)
        ++halvings;
    return 2 * ((longest + 4095) / 4096 + 1) + 2 * halvings + 2;
}

// Each lookup from a cold file: its names as the lines read in turn give
// them, and the pages it brought in.
void CheckLookups(const std::string& text, const std::vector<Lookup>& lookups)
{
    test_support::TemporaryFolder folder("pci-ids");
    std::string path = folder.string() + "/pci.ids";
    std::ofstream(path, std::ios::binary) << text;
    DropPages(path);
    // Where pages cannot be counted, the names still are checked.
    bool counted = ResidentPages(path, text.size()) == 0 && OnePageAFault(path, text.size());
    if (!counted)
        std::printf("pages not counted: they stay in memory in this folder (a tmpfs: set TMPDIR to a disk's "
                    "folder), or a fault brings in more than its page, advice or not (an emulator)\n");
    for (const Lookup& lookup : lookups) {
        DropPages(path);
        PciIdFile file({path});
        PciIdFile::Names names = file.Look(lookup.vendor, lookup.device);
        std::size_t pages = ResidentPages(path, text.size());
        EXPECT_EQ(std::string(names.vendor) + "|" + std::string(names.device),
                  NamesByReading(text, lookup.vendor, lookup.device))
            << lookup.what;
        std::size_t most = lookup.mostPages != 0 ? lookup.mostPages : SearchBound(text);
        std::printf("%-44s %04x:%04x %3zu pages of %zu (at most %s)\n", lookup.what, lookup.vendor, lookup.device,
                    pages, (text.size() + 4095) / 4096,
                    most == WholeFile ? "all" : std::to_string(most).c_str());
        if (counted && most != WholeFile) {
            EXPECT_LE(pages, most) << lookup.what;
        }
    }
}

// The ends of the file are found in a page or two; every lookup names what
// the lines say, past lists of a hundred pages.
TEST(PciIdFilePages, FoundInFewPagesBesideLongLists)
{
    CheckLookups(ShapedFile(), {
                                   {"a short list in the middle", 0x1a79, 0x0003, 0},
                                   {"a short list between two long ones", 0x1015, 0x0003, 0},
                                   {"the first vendor", 0x0001, 0x0000, 2},
                                   {"the last vendor", 0xfff1, 0x0000, 2},
                                   {"a vendor the file lacks (read whole)", 0x1a7a, 0x0000, WholeFile},
                                   {"the longest list's last device", 0x80a1, 3 * 3999, 0},
                                   {"a long list's device it lacks", 0x10bd, 0x0001, 0},
                               });
}

// The installed file, where there is one: the figures the benchmark's
// first-run rows stand on.
TEST(PciIdFilePages, TheInstalledFile)
{
    std::ifstream installed("/usr/share/misc/pci.ids", std::ios::binary);
    if (!installed)
        GTEST_SKIP() << "no /usr/share/misc/pci.ids";
    std::string text((std::istreambuf_iterator<char>(installed)), std::istreambuf_iterator<char>());
    CheckLookups(text, {
                           {"a virtual machine's network card", 0x1af4, 0x1041, 0},
                           {"the first vendor", 0x0001, 0x7801, 2},
                           {"the last vendor", 0xffff, 0x0000, 0},
                           {"the longest list's last device", 0x8086, 0xf1a8, 0},
                           {"a common wired card", 0x10ec, 0x8168, 0},
                           {"a common wired card of the longest list", 0x8086, 0x15bb, 0},
                       });
}

// A file written while the run has it (a cp over it that goes on) is told
// once, and read no more: what it held when it was mapped may be half of it.
TEST(PciIdFileChanged, AFileWrittenWhileItIsReadNamesNothingAndSaysSo)
{
    std::string text = ShapedFile();
    test_support::TemporaryFolder folder("pci-changed");
    std::string path = folder.string() + "/pci.ids";
    std::ofstream(path, std::ios::binary) << text;
    PciIdFile file({path});
    ASSERT_EQ(file.Look(0xfff1, 0).vendor, "Vendor fff1");
    std::string said = test_support::StandardErrorOf([&] {
        std::ofstream(path, std::ios::binary | std::ios::app) << "ffff  Written later\n";
        EXPECT_EQ(file.Look(0xfff1, 0).vendor, "");
        EXPECT_EQ(file.Look(0x0001, 0).vendor, "");
    });
    EXPECT_EQ(said, "listadapters: read " + path + ": the file changed while it was read\n");
}

// The fault handler a lookup installs takes the faults of its mappings
// alone: a SIGBUS another process sends ends the run as it would have
// ended without it.
TEST(PciIdFileFaults, ASentBusErrorIsNotTakenForAFault)
{
    SKIP_UNLESS_FORKED_CHILDREN_RUN();
    test_support::TemporaryFolder folder("pci-bus");
    std::string path = folder.string() + "/pci.ids";
    std::ofstream(path, std::ios::binary) << ShapedFile();
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);
        PciIdFile file({path});
        file.Look(0xfff1, 0);
        ::kill(::getpid(), SIGBUS);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // It dies of the signal, or of the handler that was there before (a
    // sanitizer's, which reports the signal and exits): it never goes on.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the sent SIGBUS was swallowed";
}

// A file rewritten in place while it is mapped (cut, then written again)
// faults where a page past its new end is read: the lookup falls back to no
// names, one line names the file, and the run goes on. Each cut in a child
// of its own, so that a fault not caught shows as its death.
TEST(PciIdFileCut, ACutFileNamesNothingAndSaysSo)
{
    if (std::getenv("LISTADAPTERS_EMULATED"))
        GTEST_SKIP() << "qemu-user 7.2 mishandles a fault past a mapped file's end: it tells a wrong address "
                        "(a page off on armhf, garbage on s390x), and on aarch64 under a 7.x host kernel it "
                        "never delivers the fault and spins";
    std::string text = ShapedFile();
    struct Cut {
        const char* what;
        std::size_t size;
    };
    const Cut cuts[] = {{"to nothing", 0}, {"to half", text.size() / 2}, {"to its header", 20}};
    for (const Cut& cut : cuts) {
        test_support::TemporaryFolder folder("pci-cut");
        std::string path = folder.string() + "/pci.ids";
        std::ofstream(path, std::ios::binary) << text;
        pid_t child = ::fork();
        if (child == 0) {
            ::alarm(60);  // a lookup that never returns shows as a death, not a hung run
            PciIdFile file({path});
            bool before = file.Look(0xfff1, 0).vendor == "Vendor fff1";
            std::string said = test_support::StandardErrorOf([&] {
                ::truncate(path.c_str(), static_cast<off_t>(cut.size));
                PciIdFile::Names names = file.Look(0xffd5, 0);
                before = before && names.vendor.empty() && names.device.empty();
                // Not read again once cut.
                before = before && file.Look(0x0001, 0).vendor.empty();
            });
            bool told = said == "listadapters: read " + path + ": the file was cut while it was read\n";
            ::_exit(before && told ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << cut.what << ": " << (WIFSIGNALED(status) ? "died of signal " + std::to_string(WTERMSIG(status))
                                                         : "exit " + std::to_string(WEXITSTATUS(status)));
    }
}

}  // namespace

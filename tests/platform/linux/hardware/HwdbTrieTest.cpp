// Names from udev's compiled hardware database, read from the file itself:
// each lookup must give what udev's own tool (systemd-hwdb query) gives, on
// databases of the test's own and on the machine's, and a damaged file must
// name nothing rather than lead the reader out of it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/hardware/HwdbTrie.h"
#include "tests/platform/linux/hardware/TestHardwareNames.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using linux_platform::HwdbNames;
using linux_platform::LookUpHwdb;

namespace fs = std::filesystem;

// Lookups by LookUpHwdb are compared as "vendor|model" strings with fixed answers and with what
// systemd-hwdb prints for the same modalias. One path compiles the sources below into a temporary
// root, once for the suite, and queries both sides from there; the other uses the machine's
// database and its devices. The damage test edits copies of the compiled file through its 64-bit
// fields and expects "|", the form of two empty names. The shared database has to stay unchanged,
// since the fixture's tests all read it.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command goes through the shell, so pipes, globs and redirections work in it. Its exit status
// is dropped: a command that fails, or a pipe that cannot be opened, just gives whatever was read,
// possibly nothing.
std::string Output(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[512];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            output.append(chunk, n);
        ::pclose(pipe);
    }
    return output;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Both names in one string let one comparison cover them. The bar stays when a part is empty, so a
// vendor alone reads "Vendor|" and no name at all reads "|".
std::string Shown(const HwdbNames& names)
{
    return names.vendor + "|" + names.model;
}

// udev's own answer for a modalias, from the database under `root` (the
// machine's where `root` is empty), in the same form.
std::string UdevAnswer(const std::string& root, const std::string& modalias)
{
    std::string command = "systemd-hwdb query ";
    if (!root.empty())
        command += "--root " + Quoted(root) + " ";
    std::istringstream lines(Output(command + Quoted(modalias) + " 2>/dev/null"));
    std::map<std::string, std::string> properties;
    // The split is at the first '=', so a value may hold more of them. A property that udev did
    // not print is created empty by the map's operator[] below, which makes an unknown device "|".
    for (std::string line; std::getline(lines, line);)
        if (std::size_t equals = line.find('='); equals != std::string::npos)
            properties[line.substr(0, equals)] = line.substr(equals + 1);
    return properties["ID_VENDOR_FROM_DATABASE"] + "|" + properties["ID_MODEL_FROM_DATABASE"];
}

// A database compiled by systemd-hwdb from the given source files, by name.
class CompiledDatabase {
public:
    // The sources must be on disk before the update runs, and the result is read only if the tool
    // succeeds. Otherwise the contents stay empty, which the fixture's SetUp reports.
    explicit CompiledDatabase(const std::map<std::string, std::string>& sources)
    {
        fs::create_directories(root_ + "/etc/udev/hwdb.d");
        for (const auto& [name, text] : sources)
            std::ofstream(root_ + "/etc/udev/hwdb.d/" + name) << text;
        std::string command = "systemd-hwdb update --root " + Quoted(root_);
        if (std::system(command.c_str()) == 0)
            contents_ = ReadWhole(root_ + "/etc/udev/hwdb.bin");
    }

    const std::string& Root() const { return root_; }
    const std::string& Contents() const { return contents_; }

private:
    // Members are initialised in the order declared, so the folder has to come before the path
    // taken from it. Holding it here keeps the root in place for later queries by udev's tool.
    test_support::TemporaryFolder folder_{"hwdb"};
    std::string root_ = folder_.string(), contents_;
};

// Patterns of every kind a database holds: plain prefixes, globs inside a
// pattern, '?' and brackets, a branch of classes that sets other
// properties, and the same property set by patterns of several files.
const std::map<std::string, std::string> Sources = {
    {"20-names.hwdb", TestHardwareNames},
    {"30-more-names.hwdb",
     "pci:v0000F00Dd0000BEEFsv00001234sd00005678*\n"
     " ID_MODEL_FROM_DATABASE=Test Card 2.0 (a maker's own)\n"
     "\n"
     "sdio:c*v02D0*\n"
     " ID_VENDOR_FROM_DATABASE=Test SDIO Maker\n"
     "\n"
     "sdio:c*v02D0dA9A6*\n"
     " ID_MODEL_FROM_DATABASE=Test Wireless Chip\n"
     "\n"
     "acme:v?0d[0-4]*\n"
     " ID_VENDOR_FROM_DATABASE=Bracket Maker\n"
     " ID_MODEL_FROM_DATABASE=Bracket Model\n"},
    {"20-classes.hwdb",
     "pci:v*d*sv*sd*bc02*\n"
     " ID_PCI_CLASS_FROM_DATABASE=Network controller\n"
     "\n"
     "pci:v*d*sv*sd*bc02sc00*\n"
     " ID_PCI_SUBCLASS_FROM_DATABASE=Ethernet controller\n"},
    {"60-later.hwdb",
     "pci:v0000CAFE*\n"
     " ID_VENDOR_FROM_DATABASE=Earlier File's Vendor\n"
     "\n"
     "pci:v0000CAFEd*\n"
     " ID_MODEL_FROM_DATABASE=Earlier Line's Model\n"
     "\n"
     "pci:v0000CAFEd0001*\n"
     " ID_MODEL_FROM_DATABASE=Later Line's Model\n"},
    {"10-earlier.hwdb",
     "pci:v0000CAFEd0001*\n"
     " ID_VENDOR_FROM_DATABASE=Earliest File's Vendor\n"
     "\n"
     "pci:v*d0002*\n"
     " ID_MODEL_FROM_DATABASE=Any Vendor's Device 0002\n"},
};

// Compiling starts an outside program, so one database serves the whole suite and is freed after
// its last test.
class HwdbTrieTest : public testing::Test {
protected:
    static void SetUpTestSuite() { database_ = new CompiledDatabase(Sources); }
    static void TearDownTestSuite()
    {
        delete database_;
        database_ = nullptr;
    }
    void SetUp() override
    {
        // The skip must come before the assertion: without the tool the contents are empty, and
        // the test would fail instead of being skipped.
        SKIP_WITHOUT_SYSTEMD_HWDB();
        ASSERT_FALSE(database_->Contents().empty()) << "systemd-hwdb update failed";
    }

    static CompiledDatabase* database_;
};

CompiledDatabase* HwdbTrieTest::database_ = nullptr;

TEST_F(HwdbTrieTest, NamesAsUdevDoes)
{
    struct Case {
        const char* what;
        const char* modalias;
        const char* names;
    };
    // Several patterns can match one modalias, and each property is settled on its own. For
    // pci:v0000CAFEd0001 the vendor is set in 10-earlier.hwdb and 60-later.hwdb, and the file that
    // sorts later wins; the model is set twice within 60-later.hwdb, and the lower line wins.
    const Case cases[] = {
        {"a PCI device", "pci:v0000F00Dd0000BEEF", "Test Vendor, Inc.|Test Card 2.0"},
        {"a subsystem's own name, longer than the device's", "pci:v0000F00Dd0000BEEFsv00001234sd00005678bc02sc00i00",
         "Test Vendor, Inc.|Test Card 2.0 (a maker's own)"},
        {"a vendor known without the model", "pci:v0000F00Dd00000001", "Test Vendor, Inc.|"},
        {"a vendor with no models at all", "pci:v0000F00Ed0000BEEF", "Vendor Without Models|"},
        {"an unknown vendor", "pci:v00001234d0000BEEF", "|"},
        {"a USB device, as the walk asks for it", "usb:v1D6Bp0003*", "Test USB Maker|Test Hub"},
        {"a USB device's whole modalias", "usb:v1D6Bp0003d0601dc09dsc00dp03ic09isc00ip00in00",
         "Test USB Maker|Test Hub"},
        {"globs inside the patterns", "sdio:c07v02D0dA9A6", "Test SDIO Maker|Test Wireless Chip"},
        {"'?' and a bracket", "acme:v10d3", "Bracket Maker|Bracket Model"},
        {"outside the bracket", "acme:v10d5", "|"},
        {"a later file wins over an earlier one", "pci:v0000CAFEd0001", "Earlier File's Vendor|Later Line's Model"},
        {"a later line of the same file wins", "pci:v0000CAFEd0003", "Earlier File's Vendor|Earlier Line's Model"},
        {"a pattern for any vendor", "pci:v0000F00Dd0002", "Test Vendor, Inc.|Any Vendor's Device 0002"},
        {"shorter than every pattern", "pci:v0000F0", "|"},
        {"nothing", "", "|"},
    };
    for (const Case& c : cases) {
        std::string ours = Shown(LookUpHwdb(database_->Contents(), c.modalias));
        // The fixed answer catches a database that lacks the expected names, where two empty
        // results would agree; udev's answer catches a wrong expectation in the table.
        EXPECT_EQ(ours, c.names) << c.what;
        EXPECT_EQ(ours, UdevAnswer(database_->Root(), c.modalias)) << c.what << ": udev's own lookup differs";
    }
}

// The machine's own database, where it has one, against udev's lookup for
// the machine's devices and for a sample of what the database knows.
TEST(HwdbTrieMachineTest, NamesAsUdevDoesOnTheMachinesDatabase)
{
    SKIP_WITHOUT_SYSTEMD_HWDB();
    std::string path;
    // The first readable file is taken, so the order has to match the tool's own search order, or
    // the two sides would answer from different databases.
    for (const char* candidate : {"/etc/systemd/hwdb/hwdb.bin", "/etc/udev/hwdb.bin", "/usr/lib/systemd/hwdb/hwdb.bin",
                                  "/usr/lib/udev/hwdb.bin"})
        if (::access(candidate, R_OK) == 0) {
            path = candidate;
            break;
        }
    if (path.empty()) {
        if (std::getenv("CI") != nullptr)
            FAIL() << "no hardware database: CI installs udev";
        GTEST_SKIP() << "no hardware database on this machine";
    }
    std::string contents = ReadWhole(path);

    // These are asked even where the machine lists no devices, as in a container, so the
    // comparison has something to work on.
    std::vector<std::string> modaliases = {"pci:v00001AF4d00001041", "pci:v000010ECd00008168", "pci:v00008086d00002725",
                                           "usb:v1D6Bp0002*", "sdio:c07v02D0dA9A6"};
    std::istringstream devices(Output("cat /sys/bus/*/devices/*/modalias 2>/dev/null"));
    for (std::string line; std::getline(devices, line);)
        modaliases.push_back(line);
    // Every 400th pattern of the sources, its globs left out, stands for a
    // device of that pattern.
    std::istringstream patterns(
        Output("cat /usr/lib/udev/hwdb.d/*.hwdb 2>/dev/null | grep -E '^[a-z]' | awk 'NR % 400 == 1'"));
    for (std::string line; std::getline(patterns, line);) {
        std::string modalias;
        // Only the glob characters go, not what stands between brackets: "acme:v?0d[0-4]*" becomes
        // "acme:v0d0-4". The result need not match its own pattern, since all that is asked is
        // that both lookups agree on it.
        for (char c : line)
            if (c != '*' && c != '?' && c != '[' && c != ']')
                modalias += c;
        modaliases.push_back(modalias);
    }

    int named = 0;
    for (const std::string& modalias : modaliases) {
        std::string ours = Shown(LookUpHwdb(contents, modalias));
        // Two lookups that both find nothing agree as well, so the names found are counted and at
        // least one is required after the loop.
        named += ours != "|";
        EXPECT_EQ(ours, UdevAnswer("", modalias)) << modalias;
    }
    EXPECT_GT(named, 0) << "no lookup found a name";
}

// Little-endian fields of the header, as the file lays them out.
std::uint64_t Field(const std::string& file, std::size_t at)
{
    std::uint64_t value = 0;
    // The highest byte is taken first and shifted up by those below it: bytes 2A 01 and six zeros
    // give 0x012A, 298. The caller must leave eight bytes from `at` inside the file.
    for (std::size_t i = 8; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(file[at + i]);
    return value;
}

// Eight bytes are overwritten in place, lowest first, so the file keeps its length and later
// offsets still hold.
void SetField(std::string& file, std::size_t at, std::uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i, value >>= 8)
        file[at + i] = static_cast<char>(value & 0xFF);
}

constexpr std::size_t FileSizeAt = 16, NodeSizeAt = 32, ChildSizeAt = 40, ValueSizeAt = 48, RootAt = 56;

TEST_F(HwdbTrieTest, DamagedFilesNameNothingAndSayWhy)
{
    const std::string modalias = "pci:v0000F00Dd0000BEEF";
    const std::string& good = database_->Contents();
    ASSERT_EQ(Shown(LookUpHwdb(good, modalias)), "Test Vendor, Inc.|Test Card 2.0");
    std::uint64_t root = Field(good, RootAt), nodeSize = Field(good, NodeSizeAt);
    ASSERT_LT(root + nodeSize + 16, good.size());

    // The line the user is given says which of these it is.
    const char* const notOne = "not a hardware database";
    const char* const otherSize = "its header gives another size than the file's";
    const char* const impossible = "its header gives records of impossible sizes";
    const char* const damaged = "its records are damaged";
    struct Case {
        const char* what;
        std::string file;
        std::string why;
    };
    std::vector<Case> cases = {
        {"empty", "", notOne},
        {"only the signature", good.substr(0, 8), notOne},
        {"cut short, its size saying otherwise", good.substr(0, good.size() - 1), otherSize},
        {"another signature", "X" + good.substr(1), notOne},
    };
    auto changed = [&](const char* what, const char* why, auto change) {
        std::string file = good;
        change(file);
        cases.push_back({what, file, why});
    };
    changed("the root past the end", damaged, [&](std::string& f) { SetField(f, RootAt, f.size()); });
    // Records smaller than their fields would be read across their neighbours.
    changed("nodes too small to hold a node", impossible, [&](std::string& f) { SetField(f, NodeSizeAt, 8); });
    changed("children too small to hold a child", impossible, [&](std::string& f) { SetField(f, ChildSizeAt, 8); });
    changed("values too small to hold a value", impossible, [&](std::string& f) { SetField(f, ValueSizeAt, 8); });
    changed("records larger than the file", impossible, [&](std::string& f) { SetField(f, ChildSizeAt, f.size() + 1); });
    changed("a root with more values than the file holds", damaged,
            [&](std::string& f) { SetField(f, root + 16, ~0ULL); });
    changed("a glob branch that leads back to where it starts", damaged, [&](std::string& f) {
        std::size_t children = static_cast<unsigned char>(f[root + 8]);
        std::uint64_t childSize = Field(f, ChildSizeAt);
        for (std::size_t i = 0; i < children; ++i)
            SetField(f, root + nodeSize + i * childSize + 8, root);
        f[root + nodeSize] = '*';
    });
    changed("a string without its end", damaged, [&](std::string& f) {
        SetField(f, root, f.size() - 1);
        f.back() = 'x';
    });
    for (const Case& c : cases) {
        linux_platform::HwdbNames names = LookUpHwdb(c.file, modalias);
        EXPECT_EQ(Shown(names), "|") << c.what;
        EXPECT_EQ(names.unreadable ? names.unreadable : "", c.why) << c.what;
    }
    EXPECT_EQ(LookUpHwdb(good, modalias).unreadable, nullptr);

    // Every byte changed in turn: whatever the lookup then finds, it reads
    // only the file (the sanitizer build checks each read), a name it gives
    // is a string the file holds, and where it names nothing of a vendor the
    // file names, it says why or found no pattern.
    std::string file = good;
    std::size_t named = 0;
    for (std::size_t at = 0; at < file.size(); ++at) {
        char kept = file[at];
        file[at] = static_cast<char>(~kept);
        for (const char* alias : {"pci:v0000F00Dd0000BEEF", "sdio:c07v02D0dA9A6"}) {
            linux_platform::HwdbNames names = LookUpHwdb(file, alias);
            for (const std::string& name : {names.vendor, names.model})
                EXPECT_TRUE(name.empty() || file.find(name + '\0') != std::string::npos)
                    << "byte " << at << ": \"" << name << "\" is no string of the file";
            EXPECT_TRUE(names.unreadable == nullptr || (names.vendor.empty() && names.model.empty()))
                << "byte " << at << ": names given from a file it called unreadable";
            named += names.vendor.empty() ? 0 : 1;
        }
        file[at] = kept;
    }
    // Most bytes are no part of these lookups: they still name.
    EXPECT_GT(named, file.size());
}

}  // namespace

// A damaged offset can point into a run of bytes without a string's end: the
// search for it stops at the longest string a real database holds, so that
// each costs a page at most, not the rest of the file. The run here goes on
// into memory that cannot be read, where a search that went on would fault.
TEST_F(HwdbTrieTest, AStringsEndIsSoughtNoFurtherThanTheLongestString)
{
    const std::string& good = database_->Contents();
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t readable = (good.size() + 2 * 4096 + page - 1) / page * page;
    void* mapping = ::mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    char* bytes = static_cast<char*>(mapping);
    ASSERT_EQ(::mprotect(bytes + readable, page, PROT_NONE), 0);
    std::string file = good;
    SetField(file, FileSizeAt, readable + page);    // the unreadable page within the file
    SetField(file, Field(good, RootAt), good.size());  // the root's prefix: the run
    std::memcpy(bytes, file.data(), file.size());
    std::memset(bytes + file.size(), 'x', readable - file.size());

    linux_platform::HwdbNames names =
        LookUpHwdb(std::string_view(bytes, readable + page), "pci:v0000F00Dd0000BEEF");
    EXPECT_EQ(Shown(names), "|");
    EXPECT_STREQ(names.unreadable, "its records are damaged");
    ::munmap(mapping, readable + page);
}

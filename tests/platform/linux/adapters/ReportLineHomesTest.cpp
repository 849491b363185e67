// Where each line of an adapter's block comes from: for each row, the
// line the block prints for an adapter is the line of a block laid from a
// view that holds only what the row's function gives for it. CONTRIBUTING's
// table names the same rows (tests/docs/test_report_lines.py holds it to
// these tests' names).
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report/Report.h"
#include "tests/platform/linux/adapters/TranslationFixture.h"
#include "tests/support/StandardError.h"

namespace {

using namespace adapter_fixtures;

using Facts = Translation::TestFacts;

struct Home {
    const char* function;
    std::vector<std::string> lines;  // the labels of the lines it decides
    void (*give)(AdapterView& view, const Adapter& adapter, Facts& facts);
};

const Home Homes[] = {
    {"LayRecord", {"ComboIndex"}, [](AdapterView&, const Adapter&, Facts&) {}},
    {"NameOf", {"Adapter Name"}, [](AdapterView& v, const Adapter& a, Facts&) { v.name = NameOf(*a.link); }},
    {"DescriptionOf", {"Adapter Desc"},
     [](AdapterView& v, const Adapter& a, Facts& f) { v.description = DescriptionOf(*a.link, f); }},
    {"HardwareAddressOf", {"Adapter Addr"},
     [](AdapterView& v, const Adapter& a, Facts&) { v.hardwareAddress = HardwareAddressOf(*a.link); }},
    {"IndexOf", {"Index"}, [](AdapterView& v, const Adapter& a, Facts&) { v.index = IndexOf(*a.link); }},
    {"TypeOf", {"Type"}, [](AdapterView& v, const Adapter& a, Facts& f) { v.type = TypeOf(*a.link, f); }},
    {"AddressesOf", {"IP Address", "IP Mask"},
     [](AdapterView& v, const Adapter& a, Facts&) { v.addresses = AddressesOf(a); }},
    {"GatewaysOf", {"Gateway"}, [](AdapterView& v, const Adapter& a, Facts&) { v.gateways = GatewaysOf(a); }},
    {"DhcpOf", {"DHCP Enabled", "DHCP Server", "Have Wins", "Primary Wins Server", "Secondary Wins Server"},
     [](AdapterView& v, const Adapter& a, Facts& f) { v.dhcp = DhcpOf(a, f); }},
};

// The block PrintAdapterBlock prints for the record laid from `view`.
std::string BlockOf(const AdapterView& view)
{
    std::vector<unsigned char> buffer(sizeof(IP_ADAPTER_INFO) +
                                      (view.addresses.size() + view.gateways.size()) * sizeof(IP_ADDR_STRING));
    auto* record = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    RecordWriter(record, 1).Lay(view);

    return test_support::StandardOutputOf([&] { PrintAdapterBlock(*record); });
}

// Each line's label (what comes before its first ':', without the blanks
// around it) and the line.
std::vector<std::pair<std::string, std::string>> LinesOf(const std::string& block)
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::size_t start = line.find_first_not_of(" \t");
        lines.emplace_back(line.substr(start, colon - start), line);
    }
    return lines;
}

std::string LineOf(const std::string& block, const std::string& label)
{
    for (const auto& [each, line] : LinesOf(block))
        if (each == label)
            return line;
    return {};
}

// Adapters unlike one another in each line: an alias, a kind, a driver;
// long and short hardware addresses; a wireless link; addresses and
// gateways or none; a lease with WINS servers, one without, none.
class ReportLineHome : public Translation, public testing::WithParamInterface<Home> {
protected:
    void SetUp() override
    {
        Link({.index = 2, .name = "eth0", .kind = ""});
        Link({.index = 3, .name = "br0", .alias = "uplink bridge", .kind = "bridge"});
        Link({.index = 4, .name = "wlan0", .address = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71, 0x82},
              .kind = ""});
        Link({.index = 7, .name = "ppp0", .address = {}, .type = ARPHRD_PPP, .kind = "ppp"});
        Address(2, "10.1.0.5", 24, 3600);
        Address(2, "10.1.0.6", 16);
        Address(3, "192.168.7.9", 20);
        Address(4, "172.16.4.4", 28, 600);
        Route(2, "10.1.0.1", 100);
        Route(2, "10.1.0.254", 50);
        Route(4, "172.16.4.1", 0);
        currentLeases["eth0 10.1.0.5"] = "10.1.0.2 10.1.0.3 10.1.0.4";
        currentLeases["wlan0 172.16.4.4"] = "172.16.4.2";
        driverNames["eth0"] = "igb";
        Lay();
    }
};

TEST_P(ReportLineHome, EachLineItDecidesIsWhatItGives)
{
    const Home& home = GetParam();
    ASSERT_EQ(adapters.size(), 4u);
    std::set<std::string> printed, differ;
    const std::string empty = BlockOf(AdapterView{});
    for (const Adapter& adapter : adapters) {
        std::string block = BlockOf(ViewOf(adapter, facts));
        AdapterView only;
        home.give(only, adapter, facts);
        std::string given = BlockOf(only);
        for (const std::string& label : home.lines) {
            if (!LineOf(block, label).empty())
                printed.insert(label);
            if (LineOf(block, label) != LineOf(empty, label))
                differ.insert(label);
            EXPECT_EQ(LineOf(block, label), LineOf(given, label)) << adapter.link->name << ": " << label;
        }
    }
    for (const std::string& label : home.lines) {
        EXPECT_TRUE(printed.count(label)) << label << " is printed for no adapter";
        // Where the fixture gave every adapter an empty view's line, the
        // row would pass whatever filled it.
        if (home.function != std::string("LayRecord")) {
            EXPECT_TRUE(differ.count(label)) << label << " is an empty view's for every adapter";
        }
    }
}

std::string FunctionAndLines(const testing::TestParamInfo<Home>& info)
{
    std::string name = info.param.function;
    for (const std::string& line : info.param.lines) {
        name += "_";
        for (char c : line)
            if (c != ' ')
                name += c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Homes, ReportLineHome, testing::ValuesIn(Homes), FunctionAndLines);

// Every labelled line of a block with every line there is (DHCP and WINS
// on) has a row, and every row's line is printed.
TEST(ReportLineHomes, EveryLineOfTheBlockHasARow)
{
    AdapterView full;
    full.dhcp = {.enabled = true, .server = fixtures::IPv4("10.0.0.1"),
                 .wins = {fixtures::IPv4("10.0.0.2"), fixtures::IPv4("10.0.0.3")}};
    std::set<std::string> printed, rows;
    for (const auto& [label, line] : LinesOf(BlockOf(full)))
        printed.insert(label);
    for (const Home& home : Homes)
        rows.insert(home.lines.begin(), home.lines.end());
    EXPECT_EQ(printed, rows);
}

}  // namespace

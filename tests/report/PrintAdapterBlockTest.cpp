/*
 * Checks the text printed for one adapter record, byte for byte, line ends included. Tests fill an
 * IP_ADAPTER_INFO, pass it to scripted::RunPrintAdapterBlock and compare the captured output with
 * a whole block, one line or a stretch of lines. FullRecord and FullBlock are a matching pair that
 * several tests start from, so a change to one needs the same change in the other. The tables
 * below vary a single aspect each: the address length, the two flags and the type code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/scripted/ScriptedPlatform.h"

namespace {

void SetText(char* field, std::size_t capacity, const char* text)
{
    std::snprintf(field, capacity, "%s", text);
}

// A record with its printed fields filled. The two indexes differ (3 and 12) and so do the
// addresses, so a value printed on the wrong line shows up.
IP_ADAPTER_INFO FullRecord()
{
    IP_ADAPTER_INFO r{};
    r.ComboIndex = 3;
    SetText(r.AdapterName, sizeof r.AdapterName, "{6F1C2B9A-0000-4E6574446576}");
    SetText(r.Description, sizeof r.Description, "Ethernet Controller");
    r.AddressLength = 6;
    const BYTE address[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(r.Address, address, sizeof address);
    r.Index = 12;
    r.Type = MIB_IF_TYPE_ETHERNET;
    SetText(r.IpAddressList.IpAddress.String, 16, "192.168.10.20");
    SetText(r.IpAddressList.IpMask.String, 16, "255.255.255.0");
    SetText(r.GatewayList.IpAddress.String, 16, "192.168.10.1");
    r.DhcpEnabled = 1;
    SetText(r.DhcpServer.IpAddress.String, 16, "192.168.10.254");
    r.HaveWins = 1;
    SetText(r.PrimaryWinsServer.IpAddress.String, 16, "192.168.10.2");
    SetText(r.SecondaryWinsServer.IpAddress.String, 16, "192.168.10.3");
    return r;
}

// What FullRecord must print. The blank line at the end belongs to the block.
const std::string FullBlock =
    "\tComboIndex: \t3\r\n"
    "\tAdapter Name: \t{6F1C2B9A-0000-4E6574446576}\r\n"
    "\tAdapter Desc: \tEthernet Controller\r\n"
    "\tAdapter Addr: \t00-1A-2B-3C-4D-5E\r\n"
    "\tIndex: \t12\r\n"
    "\tType: \tEthernet\r\n"
    "\tIP Address: \t192.168.10.20\r\n"
    "\tIP Mask: \t255.255.255.0\r\n"
    "\tGateway: \t192.168.10.1\r\n"
    "\t***\r\n"
    "\tDHCP Enabled: Yes\r\n"
    "\t  DHCP Server: \t192.168.10.254\r\n"
    "\tHave Wins: Yes\r\n"
    "\t  Primary Wins Server:    192.168.10.2\r\n"
    "\t  Secondary Wins Server:    192.168.10.3\r\n"
    "\r\n";

TEST(PrintAdapterBlock, PrintsEveryLineOfAFullRecord)
{
    EXPECT_EQ(scripted::RunPrintAdapterBlock(FullRecord()).output, FullBlock);
}

// A name or description that would move the terminal or forge a line is
// shown, its control characters as '?' (ShowText), and nothing else changes.
TEST(PrintAdapterBlock, ShowsTheNameAndDescriptionWithoutControlCharacters)
{
    IP_ADAPTER_INFO r = FullRecord();
    SetText(r.AdapterName, sizeof r.AdapterName, "h\x1b[2J\x07");
    SetText(r.Description, sizeof r.Description, "x\r\n\tGateway: \t6.6.6.6\xC2\x9B");
    std::string expected = FullBlock;
    // The 28 is the length of the adapter name being replaced, and the 19 below is that of the
    // description; both must follow FullRecord. ESC and BEL each become one mark.
    expected.replace(expected.find("{6F1C2B9A-0000-4E6574446576}"), 28, "h?[2J?");
    // CR, LF and tab give three marks, and the tab after "Gateway:" gives another. The last two
    // bytes, C2 9B, are one control character in UTF-8 and so give a single mark.
    expected.replace(expected.find("Ethernet Controller"), 19, "x???Gateway: ?6.6.6.6?");
    EXPECT_EQ(scripted::RunPrintAdapterBlock(r).output, expected);
}

TEST(PrintAdapterBlock, ReadsOnlyTheHeadOfEachAddressList)
{
    IP_ADAPTER_INFO r = FullRecord();
    IP_ADDR_STRING second{};
    SetText(second.IpAddress.String, 16, "10.9.9.9");
    // Both lists get the same second entry, 10.9.9.9. The expected block is the unchanged one, so
    // the entry must not appear under either heading.
    r.IpAddressList.Next = &second;
    r.GatewayList.Next = &second;
    EXPECT_EQ(scripted::RunPrintAdapterBlock(r).output, FullBlock);
}

TEST(PrintAdapterBlock, WithoutDhcpOrWinsLeavesOutTheirServerLines)
{
    // The other fields stay zero, so the texts are empty, both flags say no, and the address line
    // still prints one byte, 00.
    IP_ADAPTER_INFO r{};
    r.Type = 71;
    // The indexes are printed as signed numbers: 0xFFFFFFFF comes out as -1, and 0x80000000 as
    // -2147483648.
    r.Index = 0xFFFFFFFFu;
    r.ComboIndex = 0x80000000u;
    EXPECT_EQ(scripted::RunPrintAdapterBlock(r).output,
              "\tComboIndex: \t-2147483648\r\n"
              "\tAdapter Name: \t\r\n"
              "\tAdapter Desc: \t\r\n"
              "\tAdapter Addr: \t00\r\n"
              "\tIndex: \t-1\r\n"
              "\tType: \tUnknown type 71\r\n"
              "\tIP Address: \t\r\n"
              "\tIP Mask: \t\r\n"
              "\tGateway: \t\r\n"
              "\t***\r\n"
              "\tDHCP Enabled: No\r\n"
              "\tHave Wins: No\r\n"
              "\r\n");
}

// The line that a record's fields give, picked out of its block.
std::string LineStartingWith(const std::string& block, const std::string& label)
{
    std::size_t start = block.find(label);
    if (start == std::string::npos)
        return "(no such line)";
    // Takes the line with its CR LF. For "\tType: \tPPP" the line end is found 11 characters after
    // start, so 13 characters are returned.
    return block.substr(start, block.find("\r\n", start) + 2 - start);
}

// The bytes may outnumber the length, to show which of them are left out, but must not exceed the
// 8 that the record's field holds.
struct AddressCase {
    UINT length;
    std::vector<BYTE> bytes;
    const char* line;
};

class HardwareAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(HardwareAddress, JoinsTheValidBytesWithDashes)
{
    IP_ADAPTER_INFO r{};
    r.AddressLength = GetParam().length;
    std::memcpy(r.Address, GetParam().bytes.data(), GetParam().bytes.size());
    EXPECT_EQ(LineStartingWith(scripted::RunPrintAdapterBlock(r).output, "\tAdapter Addr:"), GetParam().line);
}

// Length 0 still prints the first byte, AB. Length 6 is given seven bytes, and the seventh, 77,
// must not appear.
INSTANTIATE_TEST_SUITE_P(
    Lengths, HardwareAddress,
    testing::Values(
        AddressCase{0, {0xAB, 0xCD}, "\tAdapter Addr: \tAB\r\n"},
        AddressCase{1, {0x0F, 0xCD}, "\tAdapter Addr: \t0F\r\n"},
        AddressCase{6, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x77}, "\tAdapter Addr: \t00-1A-2B-3C-4D-5E\r\n"},
        AddressCase{8, {0xFF, 0xEE, 0x80, 0x7F, 0x01, 0x10, 0xA0, 0x0A},
                    "\tAdapter Addr: \tFF-EE-80-7F-01-10-A0-0A\r\n"},
        // A length beyond the field is held to the field's 8 bytes.
        AddressCase{4000000000u, {1, 2, 3, 4, 5, 6, 7, 8}, "\tAdapter Addr: \t01-02-03-04-05-06-07-08\r\n"}));

// Any value but 0 is a yes, as the platform's truth values are.
struct FlagCase {
    UINT dhcpEnabled;
    BOOL haveWins;
    const char* dhcpLines;
    const char* winsLines;
};

class TruthValues : public testing::TestWithParam<FlagCase> {};

TEST_P(TruthValues, ZeroIsNoAndAnyOtherValueIsYes)
{
    IP_ADAPTER_INFO r = FullRecord();
    r.DhcpEnabled = GetParam().dhcpEnabled;
    r.HaveWins = GetParam().haveWins;
    // The block is cut in two where "Have Wins:" begins, so each flag is checked with the server
    // lines that depend on it.
    std::string block = scripted::RunPrintAdapterBlock(r).output;
    std::size_t dhcp = block.find("\tDHCP Enabled:");
    std::size_t wins = block.find("\tHave Wins:");
    // Both positions must be real before substr uses them, as it throws when it starts at npos.
    ASSERT_NE(dhcp, std::string::npos);
    ASSERT_NE(wins, std::string::npos);
    EXPECT_EQ(block.substr(dhcp, wins - dhcp), GetParam().dhcpLines);
    EXPECT_EQ(block.substr(wins), GetParam().winsLines);
}

// The server addresses in these texts are those of FullRecord.
const char DhcpYes[] = "\tDHCP Enabled: Yes\r\n\t  DHCP Server: \t192.168.10.254\r\n";
const char DhcpNo[] = "\tDHCP Enabled: No\r\n";
const char WinsYes[] =
    "\tHave Wins: Yes\r\n\t  Primary Wins Server:    192.168.10.2\r\n"
    "\t  Secondary Wins Server:    192.168.10.3\r\n\r\n";
// The second line end is the blank line that closes the block, since this part runs to the block's
// end.
const char WinsNo[] = "\tHave Wins: No\r\n\r\n";

// The value 2 would fail a comparison with 1 or TRUE. The mixed rows, 2 with 0 and 0 with 2, show
// that neither flag decides the other's lines.
INSTANTIATE_TEST_SUITE_P(
    Flags, TruthValues,
    testing::Values(FlagCase{0, 0, DhcpNo, WinsNo}, FlagCase{1, 1, DhcpYes, WinsYes}, FlagCase{2, 2, DhcpYes, WinsYes},
                    FlagCase{0xFFFFFFFFu, -1, DhcpYes, WinsYes}, FlagCase{2, 0, DhcpYes, WinsNo},
                    FlagCase{0, 2, DhcpNo, WinsYes}));

struct TypeCase {
    UINT type;
    const char* line;
};

class AdapterType : public testing::TestWithParam<TypeCase> {};

TEST_P(AdapterType, PrintsTheTableTextOrUnknown)
{
    IP_ADAPTER_INFO r{};
    r.Type = GetParam().type;
    EXPECT_EQ(LineStartingWith(scripted::RunPrintAdapterBlock(r).output, "\tType:"), GetParam().line);
}

// Codes without a text print their number, signed: 0xFFFFFFFE gives "Unknown type -2".
INSTANTIATE_TEST_SUITE_P(
    Table, AdapterType,
    testing::Values(TypeCase{1, "\tType: \tOther\r\n"}, TypeCase{6, "\tType: \tEthernet\r\n"},
                    TypeCase{9, "\tType: \tToken Ring\r\n"}, TypeCase{15, "\tType: \tFDDI\r\n"},
                    TypeCase{23, "\tType: \tPPP\r\n"}, TypeCase{24, "\tType: \tLookback\r\n"},
                    TypeCase{28, "\tType: \tSlip\r\n"}, TypeCase{0, "\tType: \tUnknown type 0\r\n"},
                    TypeCase{71, "\tType: \tUnknown type 71\r\n"},
                    TypeCase{0xFFFFFFFEu, "\tType: \tUnknown type -2\r\n"}));

}  // namespace

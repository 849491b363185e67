/*
 * Runs the whole adapter report against scripted query answers and checks the text written, the
 * order of the buffer calls and the exit status. A DriverCase pairs a Script with the full output
 * and calls expected of it, and one parameterised body runs and compares them. Expected output is
 * joined from the line helpers and from BlockOf, which runs the block printer itself, so these
 * cases settle which blocks appear and in what order. A separate test covers the wait for a key at
 * the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scripted/ScriptedPlatform.h"

namespace {

using scripted::MakeRecord;
using scripted::QueryAnswer;
using scripted::Script;

// 640 bytes is one record, and the first allocation and first query in the cases below ask for the
// same number; two records make 1280.
const std::string RecordSizeLine = "SIZEOF IP_ADAPTER_INFO: 640\r\n\r\n";
const std::string AllocationFailedLine = "Error allocating memory needed to call GetAdaptersinfo\r\n";
const std::string Closing = "Press any key to exit...\r\n";

// The size is the one in force after the first query: 640 if that query left it alone, 1280 if it
// asked for more. A failed allocation ends the report before this line.
std::string RequiredLine(int size)
{
    return "Required output buffer length: " + std::to_string(size) + "\r\n\r\n";
}

// The code is a signed int because the report prints it so: 0x80070057 is 2147942487, less
// 4294967296 gives -2147024809.
std::string FailedLine(int code)
{
    return "GetAdaptersInfo failed with error: " + std::to_string(code) + "\r\n";
}

// A wrong label in the printer would stand on both sides of the comparison and pass here; the
// literal blocks in the printer's own tests catch that.
std::string BlockOf(const IP_ADAPTER_INFO& record)
{
    return scripted::RunPrintAdapterBlock(record).output;
}

// The two records differ in both arguments, so a swapped or repeated block changes the output.
const IP_ADAPTER_INFO First = MakeRecord(4, "eth0");
const IP_ADAPTER_INFO Second = MakeRecord(7, "wlan0");

// The calls that acquire, query and release the adapter buffer.
std::vector<std::string> BufferCalls(const scripted::Run& run)
{
    std::vector<std::string> kept;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. Order and repeats are kept, while calls such as printf and Sleep drop out.
    for (const std::string& call : run.calls)
        if (call.rfind("Global", 0) == 0 || call.rfind("GetAdaptersInfo", 0) == 0)
            kept.push_back(call);
    return kept;
}

// The name ends up in the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct DriverCase {
    const char* name;
    Script script;
    std::string output;
    std::vector<std::string> bufferCalls;
    // GoogleTest finds this by argument-dependent lookup and shows the name in failures instead of
    // the struct's raw bytes.
    friend void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }
};

class ListAdaptersRoad : public testing::TestWithParam<DriverCase> {};

TEST_P(ListAdaptersRoad, WritesTheReportThenClosesWithStatusZero)
{
    const DriverCase& c = GetParam();
    scripted::Run run = scripted::RunListAdapters(c.script);

    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(BufferCalls(run), c.bufferCalls);
    // This must stop the test, since reading an empty optional on the next line is undefined.
    ASSERT_TRUE(run.exitCode.has_value());
    EXPECT_EQ(*run.exitCode, 0u);
    // Console input is started, and standard output in binary mode, before any output.
    ASSERT_GE(run.calls.size(), 3u);
    EXPECT_EQ(run.calls[0], "PeekConsoleInputA(input, 1)");
    // In text mode the C runtime writes \n as \r\n, so lines already ending in \r\n would come out
    // as \r\r\n unless the mode changes before the first printf.
    EXPECT_EQ(run.calls[1], "_setmode(1, binary)");
    EXPECT_EQ(run.calls[2], "printf");
}

// Answers are listed in call order. ERROR_BUFFER_OVERFLOW from the first query frees the buffer
// and allocates sizeNeeded; the other first results tried keep the 640 bytes and query again. The
// second result alone decides between blocks and the failure line, and even another overflow
// brings no third query. A failed allocation has no GlobalFree of its own: the first leaves none
// at all, the second only that of the earlier buffer.
INSTANTIATE_TEST_SUITE_P(
    Driver, ListAdaptersRoad,
    testing::Values(
        DriverCase{"FirstQueryFitsAtOnce",
                   Script{.queries = {QueryAnswer{.records = {First}}, QueryAnswer{.records = {First}}}},
                   RecordSizeLine + RequiredLine(640) + BlockOf(First) + Closing,
                   {"GlobalAlloc(64, 640)", "GetAdaptersInfo(640)", "GetAdaptersInfo(640)", "GlobalFree"}},
        DriverCase{"TwoAdaptersAfterOneReallocation",
                   Script{.queries = {QueryAnswer{.result = ERROR_BUFFER_OVERFLOW, .sizeNeeded = 1280},
                                      QueryAnswer{.records = {First, Second}}}},
                   RecordSizeLine + RequiredLine(1280) + BlockOf(First) + BlockOf(Second) + Closing,
                   {"GlobalAlloc(64, 640)", "GetAdaptersInfo(640)", "GlobalFree", "GlobalAlloc(64, 1280)",
                    "GetAdaptersInfo(1280)", "GlobalFree"}},
        DriverCase{"FirstQueryOtherErrorPassesSilently",
                   Script{.queries = {QueryAnswer{.result = 31}, QueryAnswer{.records = {First}}}},
                   RecordSizeLine + RequiredLine(640) + BlockOf(First) + Closing,
                   {"GlobalAlloc(64, 640)", "GetAdaptersInfo(640)", "GetAdaptersInfo(640)", "GlobalFree"}},
        DriverCase{"NoAdapters",
                   Script{.queries = {QueryAnswer{.result = ERROR_NO_DATA}, QueryAnswer{.result = ERROR_NO_DATA}}},
                   RecordSizeLine + RequiredLine(640) + FailedLine(232) + Closing,
                   {"GlobalAlloc(64, 640)", "GetAdaptersInfo(640)", "GetAdaptersInfo(640)", "GlobalFree"}},
        DriverCase{"SecondQueryTooSmallIsNotRetried",
                   Script{.queries = {QueryAnswer{.result = ERROR_BUFFER_OVERFLOW, .sizeNeeded = 1280},
                                      QueryAnswer{.result = ERROR_BUFFER_OVERFLOW, .sizeNeeded = 1920}}},
                   RecordSizeLine + RequiredLine(1280) + FailedLine(111) + Closing,
                   {"GlobalAlloc(64, 640)", "GetAdaptersInfo(640)", "GlobalFree", "GlobalAlloc(64, 1280)",
                    "GetAdaptersInfo(1280)", "GlobalFree"}},
        DriverCase{"SecondQueryCodeWithTopBitPrintsSigned",
                   Script{.queries = {QueryAnswer{}, QueryAnswer{.result = 0x80070057u}}},
                   RecordSizeLine + RequiredLine(640) + FailedLine(-2147024809) + Closing,
                   {"GlobalAlloc(64, 640)", "GetAdaptersInfo(640)", "GetAdaptersInfo(640)", "GlobalFree"}},
        DriverCase{"FirstAllocationFails",
                   Script{.failingAllocation = 1},
                   RecordSizeLine + AllocationFailedLine + Closing,
                   {"GlobalAlloc(64, 640)"}},
        DriverCase{"ReallocationFails",
                   Script{.queries = {QueryAnswer{.result = ERROR_BUFFER_OVERFLOW, .sizeNeeded = 1280}},
                          .failingAllocation = 2},
                   RecordSizeLine + AllocationFailedLine + Closing,
                   {"GlobalAlloc(64, 640)", "GetAdaptersInfo(640)", "GlobalFree", "GlobalAlloc(64, 1280)"}},
        DriverCase{"NoConsoleStillWritesPromptAndLineBreak",
                   Script{.queries = {QueryAnswer{.records = {First}}, QueryAnswer{.records = {First}}},
                          .console = false},
                   RecordSizeLine + RequiredLine(640) + BlockOf(First) + Closing,
                   {"GlobalAlloc(64, 640)", "GetAdaptersInfo(640)", "GetAdaptersInfo(640)", "GlobalFree"}}),
    [](const testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

// One key is waiting before the wait begins and another arrives at the fifth sleep. Were the early
// key accepted, the count would fall short of 5.
TEST(ListAdapters, KeyPressedWhileTheReportPrintsDoesNotEndTheWait)
{
    Script script{.queries = {QueryAnswer{.records = {First}}, QueryAnswer{.records = {First}}},
                  .keysBeforeWait = {'a'},
                  .keyArrivesAtSleep = 5};
    scripted::Run run = scripted::RunListAdapters(script);

    int sleeps = 0;
    for (const std::string& call : run.calls)
        sleeps += call == "Sleep(1)";
    EXPECT_EQ(sleeps, 5);
    EXPECT_EQ(run.calls.back(), "ExitProcess(0)");
}

}  // namespace

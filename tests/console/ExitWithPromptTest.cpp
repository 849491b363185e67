/*
 * Runs the closing prompt against a scripted platform and compares the output, the ordered
 * platform calls and the exit code. Both cases print the same text and exit with 0; they differ in
 * whether there is a console to wait on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scripted/ScriptedPlatform.h"

namespace {

struct ClosingCase {
    const char* name;
    bool console;
    std::vector<std::string> calls;
    friend void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }
};

class ExitWithPrompt : public testing::TestWithParam<ClosingCase> {};

TEST_P(ExitWithPrompt, PromptsWaitsBreaksTheLineAndExitsWithZero)
{
    // The key arrives at the first sleep, so the console case expects one Sleep, one _kbhit and
    // then _getch.
    scripted::Script script{.console = GetParam().console, .keyArrivesAtSleep = 1};
    scripted::Run run = scripted::RunExitWithPrompt(script);

    // 24 bytes of prompt and 2 of line break, written by separate calls.
    EXPECT_EQ(run.output, "Press any key to exit...\r\n");
    EXPECT_EQ(run.calls, GetParam().calls);
    ASSERT_TRUE(run.exitCode.has_value());
    EXPECT_EQ(*run.exitCode, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Closing, ExitWithPrompt,
    testing::Values(ClosingCase{"AtAConsole",
                                true,
                                {"WriteFile(output, 24)", "FlushConsoleInputBuffer(input)", "Sleep(1)", "_kbhit", "_getch",
                                 "WriteFile(output, 2)", "ExitProcess(0)"}},
                    ClosingCase{"WithoutAConsole",
                                false,
                                {"WriteFile(output, 24)", "FlushConsoleInputBuffer(input)", "WriteFile(output, 2)", "ExitProcess(0)"}}),
    [](const testing::TestParamInfo<ClosingCase>& info) { return std::string(info.param.name); });

}  // namespace

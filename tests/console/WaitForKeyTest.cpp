/*
 * Checks the order of platform calls made while waiting for a key and while console input is
 * started, using a scripted platform that records the calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scripted/ScriptedPlatform.h"

namespace {

TEST(WaitForKey, DiscardsEarlierKeysAndSleepsBeforeEachTest)
{
    scripted::Script script{.keysBeforeWait = {'a', 'b'}, .keyArrivesAtSleep = 3, .key = 'z'};
    scripted::Run run = scripted::RunWaitForKey(script);

    // The flush drops 'a' and 'b', so the key read is the one that arrives at the third sleep.
    EXPECT_EQ(run.keyRead, 'z');
    const std::vector<std::string> expected = {
        "FlushConsoleInputBuffer(input)", "Sleep(1)", "_kbhit", "Sleep(1)", "_kbhit", "Sleep(1)", "_kbhit", "_getch"};
    EXPECT_EQ(run.calls, expected);
}

TEST(WaitForKey, WithoutAConsoleDoesNotWait)
{
    scripted::Script script{.console = false};
    scripted::Run run = scripted::RunWaitForKey(script);

    // Zero stands for no key: nothing is polled without a console.
    EXPECT_EQ(run.keyRead, 0);
    EXPECT_EQ(run.calls, std::vector<std::string>{"FlushConsoleInputBuffer(input)"});
}

TEST(StartConsoleInput, LooksAtOneInputEventOnTheInputHandle)
{
    scripted::Script script{.keysBeforeWait = {'a'}};
    scripted::Run run = scripted::RunStartConsoleInput(script);

    EXPECT_EQ(run.calls, std::vector<std::string>{"PeekConsoleInputA(input, 1)"});
    EXPECT_EQ(run.output, "");
}

}  // namespace

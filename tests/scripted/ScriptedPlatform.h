// A platform that plays a script, for unit tests of the report and console
// code: adapter query answers, allocation failures, key presses. It keeps
// what the run wrote, byte for byte and in order, and how it ended.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace scripted {

struct QueryAnswer {
    DWORD result = ERROR_SUCCESS;
    ULONG sizeNeeded = 0;                  // written back with ERROR_BUFFER_OVERFLOW
    std::vector<IP_ADAPTER_INFO> records;  // laid into the buffer with ERROR_SUCCESS
};

struct Script {
    std::vector<QueryAnswer> queries;     // one answer per call, in order
    int failingAllocation = 0;            // 1: the first GlobalAlloc gives null, 2: the second
    bool console = true;                  // standard input is an interactive console
    std::vector<int> keysBeforeWait;      // pressed before the wait begins
    unsigned keyArrivesAtSleep = 3;       // the new key comes during this sleep of the wait
    int key = 'k';
};

struct Run {
    std::string output;               // every byte that reached standard output
    std::vector<std::string> calls;   // the platform calls, in order
    std::optional<UINT> exitCode;     // set when ExitProcess ended the run
    int keyRead = -1;                 // what WaitForKey gave, when it was called alone
};

// Runs the process entry under the script until ExitProcess ends it.
Run RunListAdapters(const Script& script);

// Runs one adapter block.
Run RunPrintAdapterBlock(const IP_ADAPTER_INFO& adapter);

// Runs the start of console input alone.
Run RunStartConsoleInput(const Script& script);

// Runs the key wait alone.
Run RunWaitForKey(const Script& script);

// Runs the closing sequence until ExitProcess ends it.
Run RunExitWithPrompt(const Script& script);

// A record with every text set to something printable.
IP_ADAPTER_INFO MakeRecord(DWORD index, const char* name);

}  // namespace scripted

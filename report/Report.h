// The adapter report: the process entry and one adapter's block of lines.
#pragma once

#include "platform/platform.h"

// The process entry: prints the report and ends the process; never returns.
extern "C" [[noreturn]] void ListAdapters();

// Prints one adapter record as its block of tab-indented lines.
void PrintAdapterBlock(const IP_ADAPTER_INFO& adapter);

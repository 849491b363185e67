// The real thing: Windows headers from the MinGW-w64 toolchain.
#pragma once

// stdio.h first, before any C++ header can switch printf to the toolchain's
// own implementation: printf must be the run-time library's import.
#include <stdio.h>

#include <windows.h>
#include <iphlpapi.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>

static_assert(sizeof(void*) == 4, "the Windows build is a 32-bit program");
static_assert(sizeof(IP_ADAPTER_INFO) == 640,
              "IP_ADAPTER_INFO must have its 32-bit layout (32-bit time_t)");

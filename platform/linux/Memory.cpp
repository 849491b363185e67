/*
 * Serves the platform's global memory calls from the C heap: a handle is the block's own address,
 * and a failed allocation is reported with its size.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/base/FailureReport.h"
#include "platform/platform.h"

// A request for 0 bytes asks for 1, because malloc(0) may return null, which would count as a
// failure here.
extern "C" HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    // Every block the report asks for is fixed; zero-filled on request.
    void* block = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, dwBytes ? dwBytes : 1) : std::malloc(dwBytes ? dwBytes : 1);
    if (block == nullptr) {
        char what[64];
        std::snprintf(what, sizeof what, "allocate %zu bytes", static_cast<std::size_t>(dwBytes));
        linux_platform::ReportFailure(what, ENOMEM);
    }
    return block;
}

extern "C" HGLOBAL GlobalFree(HGLOBAL hMem)
{
    std::free(hMem);
    return nullptr;
}

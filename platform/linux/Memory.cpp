#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

extern "C" HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    // Every block the report asks for is fixed; zero-filled on request.
    void* block = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, dwBytes ? dwBytes : 1) : std::malloc(dwBytes ? dwBytes : 1);
    return block;
}

extern "C" HGLOBAL GlobalFree(HGLOBAL hMem)
{
    std::free(hMem);
    return nullptr;
}

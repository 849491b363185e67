#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/base/FailureReport.h"
#include "platform/platform.h"

namespace {

// A block's header: the length of its own mapping, or 0 for a block of the heap.
struct alignas(std::max_align_t) BlockHeader {
    std::size_t mapped;
};

// From this size a zero-filled block is a mapping of its own, its pages
// given at once (MAP_POPULATE) rather than faulted in one by one as the
// records are laid: the adapter records of a large machine.
constexpr std::size_t MappedFrom = 256 * 1024;

void* NewBlock(UINT flags, std::size_t bytes)
{
    if (bytes > SIZE_MAX - sizeof(BlockHeader))
        return nullptr;
    std::size_t whole = sizeof(BlockHeader) + bytes;
    BlockHeader* header = nullptr;
    std::size_t mapped = 0;
    if ((flags & GMEM_ZEROINIT) && bytes >= MappedFrom) {
        void* mapping = mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapping != MAP_FAILED) {
            header = static_cast<BlockHeader*>(mapping);
            mapped = whole;
        }
    }
    if (header == nullptr)
        header = static_cast<BlockHeader*>((flags & GMEM_ZEROINIT) ? std::calloc(1, whole) : std::malloc(whole));
    if (header == nullptr)
        return nullptr;
    header->mapped = mapped;
    return header + 1;
}

}  // namespace

extern "C" HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    // Every block the report asks for is fixed; zero-filled on request.
    void* block = NewBlock(uFlags, dwBytes ? dwBytes : 1);
    if (block == nullptr) {
        char what[64];
        std::snprintf(what, sizeof what, "allocate %zu bytes", static_cast<std::size_t>(dwBytes));
        linux_platform::ReportFailure(what, ENOMEM);
    }
    return block;
}

extern "C" HGLOBAL GlobalFree(HGLOBAL hMem)
{
    if (hMem == nullptr)
        return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(hMem) - 1;
    if (header->mapped != 0)
        munmap(header, header->mapped);
    else
        std::free(header);
    return nullptr;
}

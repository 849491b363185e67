// The report's memory blocks: from the heap, or, large and zero-filled, a
// mapping of their own; either way whole, aligned, zeroed when asked, and
// given back by GlobalFree.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "tests/support/StandardError.h"

namespace {

TEST(GlobalAlloc, GivesWholeAlignedBlocksZeroedWhenAsked)
{
    const SIZE_T sizes[] = {1, sizeof(IP_ADAPTER_INFO), 256 * 1024 - 1, 256 * 1024, 4 * 1024 * 1024 + 3};
    for (UINT flags : {0u, static_cast<UINT>(GMEM_ZEROINIT)}) {
        for (SIZE_T size : sizes) {
            auto* block = static_cast<unsigned char*>(GlobalAlloc(flags, size));
            ASSERT_NE(block, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
            if (flags & GMEM_ZEROINIT) {
                for (SIZE_T i = 0; i < size; ++i)
                    ASSERT_EQ(block[i], 0) << "byte " << i << " of " << size;
            }
            // Every byte is the caller's.
            std::memset(block, 0xA5, size);
            EXPECT_EQ(GlobalFree(block), nullptr);
        }
    }
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(GlobalAlloc, SaysWhenABlockCannotBeHad)
{
    void* block = reinterpret_cast<void*>(1);
    std::string said = test_support::StandardErrorOf([&] { block = GlobalAlloc(GMEM_ZEROINIT, SIZE_MAX); });
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(said, "listadapters: allocate " + std::to_string(SIZE_MAX) + " bytes: Cannot allocate memory\n");
}

}  // namespace

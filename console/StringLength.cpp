#include "console/Console.h"

namespace {

// Flags bit 7 of each byte of the word at `bytes` that may be zero; the lowest
// flag marks the first zero byte, flags above it may be spurious.
DWORD ZeroByteFlags(const char* bytes)
{
    // An unaligned little-endian load on every machine: the first byte is the
    // word's lowest, which the flags below rely on.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    DWORD word = DWORD{b[0]} | DWORD{b[1]} << 8 | DWORD{b[2]} << 16 | DWORD{b[3]} << 24;
    return (word - 0x01010101u) & ~word & 0x80808080u;
}

// Offset of the first zero byte within a word whose flags are not 0.
DWORD FirstZeroByte(DWORD flags)
{
    if (flags & 0x8080u)
        return (flags & 0x80u) ? 0 : 1;
    return (flags & 0x800000u) ? 2 : 3;
}

}  // namespace

DWORD StringLength(const char* text)
{
    for (DWORD offset = 0;; offset += 16) {
        if (DWORD flags = ZeroByteFlags(text + offset))
            return offset + FirstZeroByte(flags);
        if (DWORD flags = ZeroByteFlags(text + offset + 4))
            return offset + 4 + FirstZeroByte(flags);
        if (DWORD flags = ZeroByteFlags(text + offset + 8))
            return offset + 8 + FirstZeroByte(flags);
        if (DWORD flags = ZeroByteFlags(text + offset + 12))
            return offset + 12 + FirstZeroByte(flags);
    }
}

#include <gtest/gtest.h>

#include <cstring>

#include "console/Console.h"

namespace {

TEST(StringLength, MeasuresTheClosingTexts)
{
    alignas(4) const char empty[4] = "";
    alignas(4) const char prompt[28] = "Press any key to exit...";
    alignas(4) const char lineBreak[4] = "\r\n";
    EXPECT_EQ(StringLength(empty), 0u);
    EXPECT_EQ(StringLength(prompt), 24u);
    EXPECT_EQ(StringLength(lineBreak), 2u);
}

TEST(StringLength, SpuriousFlagAboveTheTerminatorIsNotConsulted)
{
    alignas(4) const char text[4] = {0x41, 0x00, 0x01, 0x00};
    EXPECT_EQ(StringLength(text), 1u);
}

// Every terminator position of the first two passes, at every start offset,
// with the bytes that make the word test misfire around it: high bytes before,
// 0x01 bytes after.
TEST(StringLength, FindsTheTerminatorAtEveryPosition)
{
    const unsigned char fills[] = {'A', 0x01, 0x7F, 0x80, 0xFF};
    const unsigned char trailers[] = {0x00, 0x01, 0x80, 0xFF};
    for (unsigned start = 0; start < 4; ++start) {
        for (unsigned char fill : fills) {
            for (unsigned char trailer : trailers) {
                for (unsigned length = 0; length <= 36; ++length) {
                    alignas(4) char storage[48];
                    std::memset(storage, trailer, sizeof storage);
                    char* text = storage + start;
                    std::memset(text, fill, length);
                    text[length] = '\0';
                    EXPECT_EQ(StringLength(text), length)
                        << "start " << start << ", fill " << int(fill) << ", trailer " << int(trailer);
                }
            }
        }
    }
}

}  // namespace

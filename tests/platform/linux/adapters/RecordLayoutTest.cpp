// Laying a view into a record: texts cut to their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/linux/adapters/RecordLayout.h"

namespace {

using linux_platform::CopyText;

TEST(CopyText, CutsAtTheFieldWithoutSplittingUtf8)
{
    struct Case {
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"abcdefg", "abcdefg"},
        {"abcdefgh", "abcdefg"},
        {"abcdef\xC3\xA9", "abcdef"},          // 2-byte character at the cut
        {"abcde\xC3\xA9z", "abcde\xC3\xA9"},  // fits just before the cut
        {"ab\xF0\x9F\x98\x80xyz", "ab\xF0\x9F\x98\x80x"},
        {"abcd\xF0\x9F\x98\x80", "abcd"},
        // Bytes that are no UTF-8 are cut as bytes, never to nothing.
        {std::string(20, '\x80'), std::string(7, '\x80')},
        {"abcdef\xC3", "abcdef\xC3"},
        {"abcdef\xE2\x82\xAC", "abcdef"},
        {"abcdef\xE2\x82", "abcdef\xE2"},  // a character its source cut is bytes
    };
    for (const Case& c : cases) {
        char field[8];
        std::memset(field, 'Q', sizeof field);
        CopyText(field, sizeof field, c.text);
        EXPECT_EQ(std::string(field), c.kept) << c.text;
    }
}

}  // namespace

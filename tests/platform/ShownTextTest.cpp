// Outside texts as both builds show them: no control character reaches the
// terminal, C0 or C1, as UTF-8 or as a bare byte; every other byte stays.
#include <gtest/gtest.h>

#include <string>

#include "platform/ShownText.h"

namespace {

// `capacity` counts the terminator too, so 300 holds the longest case here, 255 bytes, uncut.
// Going back through `c_str()` ends the result at the first NUL that ShowText wrote.
std::string Shown(const std::string& text, std::size_t capacity = 300)
{
    // The fill makes a missing terminator visible: stray Qs would follow the text and fail the
    // comparison.
    std::string shown(capacity, 'Q');
    ShowText(text.c_str(), text.size(), shown.data(), capacity);
    return shown.c_str();
}

std::string Repeated(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

TEST(ShowText, EveryControlCharacterBecomesAQuestionMark)
{
    struct Case {
        const char* what;
        std::string text, shown;
    };
    // Some literals are split after a hex escape because the escape takes in every hex digit that
    // follows: unsplit, `\x9B2` would be read as one escape.
    const Case cases[] = {
        {"a plain name", "eth0", "eth0"},
        {"a forged line", "x\r\n\tIP Address: \t6.6.6.6", "x???IP Address: ?6.6.6.6"},
        {"OSC 52, the clipboard", "\x1b]52;c;aGk=\x07", "?]52;c;aGk=?"},
        {"a clear screen", "h\x1b[2J\x07", "h?[2J?"},
        {"backspace, DEL, unit separator", "\b\x7f\x1f", "???"},
        {"C1 CSI as UTF-8 (U+009B)", "a\xC2\x9B" "2Jb", "a?2Jb"},
        {"the first and last C1 as UTF-8", "\xC2\x80\xC2\x9F", "??"},
        {"C1 CSI as a bare byte", "a\x9B" "2Jb", "a?2Jb"},
        {"every bare C1 byte", "\x80\x85\x9F", "???"},
        {"UTF-8 stays, and the last printable byte", "caf\xC3\xA9 \xE2\x82\xAC ~", "caf\xC3\xA9 \xE2\x82\xAC ~"},
        {"no-break space (U+00A0) stays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        {"bare bytes past C1 stay", "\xA0\xFF", "\xA0\xFF"},
        {"an overlong ESC is no character: its lead byte stays, its second is a bare C1 byte", "\xC0\x9B", "\xC0?"},
        {"255 bytes 0x80", std::string(255, '\x80'), std::string(255, '?')},
        {"127 of U+00E9", Repeated("\xC3\xA9", 127), Repeated("\xC3\xA9", 127)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shown(c.text), c.shown) << c.what;
}

TEST(ShowText, ReadsNoFurtherThanItsFieldAndCutsWholeCharacters)
{
    // Five bytes leave four for text: abc takes three, and the two bytes of U+00E9 do not fit in
    // the one left.
    EXPECT_EQ(Shown("abc\xC3\xA9", 5), "abc") << "a character that does not fit is left out whole";
    EXPECT_EQ(Shown("a\x1b" "bcd", 4), "a?b");
    char field[4] = {'a', 'b', 'c', 'd'};  // no terminator within the field
    char shown[8];
    // The length passed is the whole field, so reading has to stop by count after d.
    ShowText(field, sizeof field, shown, sizeof shown);
    EXPECT_EQ(std::string(shown), "abcd");
}

TEST(WholeCharactersWithin, KeepsWholeUtf8AndCutsOtherBytesAsBytes)
{
    struct Case {
        std::string text;
        std::size_t limit, kept;
    };
    // Limits and results are in bytes. 131 bytes hold 65 two-byte characters, hence 130, while
    // stray 0x80 bytes form no character and are cut at exactly 131.
    const Case cases[] = {
        {"abc", 8, 3},
        {"abcdef\xC3\xA9", 7, 6},
        {"\xF0\x9F\x98\x80x", 4, 4},
        {"\xF0\x9F\x98\x80x", 3, 0},  // a text of one character that does not fit
        {std::string(255, '\x80'), 131, 131},
        {Repeated("\xC3\xA9", 127), 131, 130},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WholeCharactersWithin(c.text.data(), c.text.size(), c.limit), c.kept) << c.text;
}

}  // namespace

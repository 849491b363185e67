// A text from outside (an adapter's name and description, a database's
// words, a path) as both builds show it, on standard output and standard
// error: no text can end a line, forge one, or reach a terminal as a
// command. Plain C, so that the Windows program needs no C++ run-time.
#pragma once

#include <cstddef>

// The length of the valid UTF-8 character at `text` (RFC 3629: no overlong
// form, no surrogate, nothing past U+10FFFF), within `length` bytes; 0
// where the bytes there are none.
inline std::size_t Utf8CharacterLength(const unsigned char* text, std::size_t length)
{
    if (length == 0)
        return 0;
    unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    std::size_t size;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (length < size || text[1] < low || text[1] > high)
        return 0;
    for (std::size_t i = 2; i < size; ++i)
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    return size;
}

// The length to keep of `length` bytes of `text` within `limit` bytes:
// whole characters of valid UTF-8 (a cut never splits one); a byte that is
// no part of one counts as a character of its own, so a text that is no
// UTF-8 is cut as bytes, never to nothing.
inline std::size_t WholeCharactersWithin(const char* text, std::size_t length, std::size_t limit)
{
    if (length <= limit)
        return length;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t kept = 0;
    for (;;) {
        std::size_t character = Utf8CharacterLength(bytes + kept, length - kept);
        if (character == 0)
            character = 1;
        if (kept + character > limit)
            return kept;
        kept += character;
    }
}

// Writes `text` (up to its NUL, or its first `most` bytes) into `shown` (of
// `capacity` bytes, at least 1), cut there where it must be: each control character becomes '?'
// (C0 and DEL; C1, U+0080 to U+009F, as UTF-8 and as bare bytes 0x80 to
// 0x9F, which some terminals take as commands: 0x9B is CSI); every other
// byte, UTF-8 or not, stays. What is shown is never longer than the text.
inline void ShowText(const char* text, std::size_t most, char* shown, std::size_t capacity)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t length = 0;
    while (length < most && bytes[length] != 0)
        ++length;
    std::size_t in = 0, out = 0;
    while (in < length && out + 1 < capacity) {
        std::size_t character = Utf8CharacterLength(bytes + in, length - in);
        unsigned char first = bytes[in];
        bool control = character == 0   ? first >= 0x80 && first <= 0x9F
                       : character == 1 ? first < 0x20 || first == 0x7F
                       : character == 2 && first == 0xC2 && bytes[in + 1] <= 0x9F;
        if (character == 0)
            character = 1;
        if (control) {
            shown[out++] = '?';
        } else {
            if (out + character >= capacity)
                break;
            for (std::size_t i = 0; i < character; ++i)
                shown[out++] = static_cast<char>(bytes[in + i]);
        }
        in += character;
    }
    shown[out] = '\0';
}

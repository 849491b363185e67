// A text from outside (a link's name or alias, a database's words) as the
// tool shows it, in the report and on standard error: each control byte
// (below 0x20, TAB included) and DEL becomes '?', so that no text can end a
// line, forge one, or reach the terminal as a command; every other byte,
// UTF-8 included, stays.
#pragma once

#include <string>

namespace linux_platform {

constexpr char PrintableByte(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
}

inline std::string PrintableText(std::string text)
{
    for (char& c : text)
        c = PrintableByte(c);
    return text;
}

}  // namespace linux_platform

#include "platform/linux/hardware/PciIdText.h"

#include <optional>

namespace linux_platform {
namespace {

constexpr std::size_t None = std::string_view::npos;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Where the line after the one that holds `at` starts (the text's end for the last).
std::size_t NextLine(std::string_view text, std::size_t at)
{
    std::size_t end = text.find('\n', at);
    return end == None ? text.size() : end + 1;
}

// The line that starts at `start`, without its line end and trailing blanks.
std::string_view LineAt(std::string_view text, std::size_t start)
{
    std::size_t end = NextLine(text, start);
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || IsBlank(line.back())))
        line.remove_suffix(1);
    return line;
}

// A line of `depth` (0: vendors, 1: devices) is one that starts with exactly
// that many tabs and is no comment; deeper lines, comments and empty lines
// belong to the entry above them.
bool AtDepth(std::string_view line, unsigned depth)
{
    for (unsigned i = 0; i < depth; ++i)
        if (i >= line.size() || line[i] != '\t')
            return false;
    return line.size() > depth && line[depth] != '\t' && line[depth] != '#';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The line's id ("1af4  Red Hat, Inc." after its tabs), or nothing where it
// holds none (a class line, "C 02  Network controller", which sorts after
// every vendor).
std::optional<unsigned> IdOf(std::string_view line, unsigned depth)
{
    line.remove_prefix(depth);
    if (line.size() < 5 || !IsBlank(line[4]))
        return std::nullopt;
    unsigned id = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = HexDigit(line[static_cast<std::size_t>(i)]);
        if (digit < 0)
            return std::nullopt;
        id = id * 16 + static_cast<unsigned>(digit);
    }
    return id;
}

// The name after a line's id.
std::string_view NameOf(std::string_view line, unsigned depth)
{
    std::size_t start = depth + 4;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    return line.substr(start);
}

// The first line of `depth` that starts in [from, end), or None.
std::size_t FirstAtDepth(std::string_view text, std::size_t from, std::size_t end, unsigned depth)
{
    for (std::size_t at = from; at < end; at = NextLine(text, at))
        if (AtDepth(LineAt(text, at), depth))
            return at;
    return None;
}

// Where the first line of `depth` in [begin, end) with an id of at least
// `id` starts (`end` where there is none), found by halving the range: the
// lines of one depth are in ascending order of id there.
std::size_t LowerBound(std::string_view text, std::size_t begin, std::size_t end, unsigned depth, unsigned id)
{
    std::size_t answer = end, low = begin, high = end;
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        std::size_t start = middle == begin ? begin : NextLine(text, middle - 1);
        std::size_t line = FirstAtDepth(text, start, high, depth);
        if (line == None) {
            high = middle;
            continue;
        }
        std::optional<unsigned> found = IdOf(LineAt(text, line), depth);
        if (found && *found < id) {
            low = NextLine(text, line);
        } else {
            answer = line;
            high = middle;
        }
    }
    return answer;
}

// The line of `depth` in [begin, end) whose id is `id`: by the order first,
// then, where the order does not hold, line by line. `ordered` says which
// found it.
std::size_t FindLine(std::string_view text, std::size_t begin, std::size_t end, unsigned depth, unsigned id,
                     bool& ordered)
{
    std::size_t at = LowerBound(text, begin, end, depth, id);
    ordered = at < end && IdOf(LineAt(text, at), depth) == id;
    if (ordered)
        return at;
    for (at = FirstAtDepth(text, begin, end, depth); at != None; at = FirstAtDepth(text, NextLine(text, at), end, depth))
        if (IdOf(LineAt(text, at), depth) == id)
            return at;
    return None;
}

}  // namespace

PciIdNames LookUpPciIds(std::string_view text, unsigned vendor, unsigned device)
{
    PciIdNames names;
    vendor &= 0xFFFFu;
    bool ordered = false;
    std::size_t vendorLine = FindLine(text, 0, text.size(), 0, vendor, ordered);
    if (vendorLine == None)
        return names;
    names.vendor = NameOf(LineAt(text, vendorLine), 0);
    // The vendor's own lines end where the next vendor (or the class list)
    // starts: found by the order too where the order found the vendor.
    std::size_t devices = NextLine(text, vendorLine);
    std::size_t blockEnd = ordered ? LowerBound(text, devices, text.size(), 0, vendor + 1)
                                   : FirstAtDepth(text, devices, text.size(), 0);
    if (blockEnd == None)
        blockEnd = text.size();
    std::size_t deviceLine = FindLine(text, devices, blockEnd, 1, device & 0xFFFFu, ordered);
    if (deviceLine != None)
        names.device = NameOf(LineAt(text, deviceLine), 1);
    return names;
}

}  // namespace linux_platform

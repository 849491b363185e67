#include "platform/linux/hardware/PciIdText.h"

#include <string.h>

#include <optional>

namespace linux_platform {
namespace {

constexpr std::size_t None = std::string_view::npos;

// Below this the lines of a range are simply read in turn.
constexpr std::size_t ShortRange = 2048;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Lines are named by where they start; the text need not end in a line end.
std::size_t NextLine(std::string_view text, std::size_t at)
{
    const void* end = at < text.size() ? memchr(text.data() + at, '\n', text.size() - at) : nullptr;
    return end == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
}

// Where the line before the one that starts at `line` starts, `floor` at the
// least (a line start).
std::size_t PreviousLine(std::string_view text, std::size_t line, std::size_t floor)
{
    if (line <= floor + 1)
        return floor;
    const void* found = memrchr(text.data() + floor, '\n', line - 1 - floor);
    return found == nullptr ? floor : static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
}

// The line that starts at `start`, without its line end and trailing blanks.
std::string_view LineAt(std::string_view text, std::size_t start)
{
    std::string_view line = text.substr(start, NextLine(text, start) - start);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || IsBlank(line.back())))
        line.remove_suffix(1);
    return line;
}

// A line of `depth` (0: vendors, 1: devices) starts with exactly that many
// tabs and is no comment; deeper lines, comments and empty lines belong to
// the entry above them. Only the line's first bytes are looked at.
bool AtDepth(std::string_view text, std::size_t line, unsigned depth)
{
    for (unsigned i = 0; i < depth; ++i)
        if (line + i >= text.size() || text[line + i] != '\t')
            return false;
    if (line + depth >= text.size())
        return false;
    char first = text[line + depth];
    return first != '\t' && first != '#' && first != '\n' && first != '\r';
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

// The id of a line of `depth` ("1af4  Red Hat, Inc." after its tabs), or
// nothing where it holds none (a class line, "C 02  Network controller",
// which sorts after every vendor).
std::optional<unsigned> IdOf(std::string_view text, std::size_t line, unsigned depth)
{
    std::size_t at = line + depth;
    if (at + 5 > text.size() || !IsBlank(text[at + 4]))
        return std::nullopt;
    unsigned id = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        int digit = HexDigit(text[at + i]);
        if (digit < 0)
            return std::nullopt;
        id = id * 16 + static_cast<unsigned>(digit);
    }
    return id;
}

// The name after a line's id.
std::string_view NameOf(std::string_view text, std::size_t line, unsigned depth)
{
    std::string_view whole = LineAt(text, line);
    std::size_t start = depth + 4;
    while (start < whole.size() && IsBlank(whole[start]))
        ++start;
    return whole.substr(start < whole.size() ? start : whole.size());
}

// The first line of `depth` that starts in [from, end), or None.
std::size_t FirstAtDepth(std::string_view text, std::size_t from, std::size_t end, unsigned depth)
{
    for (std::size_t at = from; at < end; at = NextLine(text, at))
        if (AtDepth(text, at, depth))
            return at;
    return None;
}

// Where the first line of `depth` in [begin, end) with an id of at least
// `id` starts (`end` where there is none), found by halving the range: the
// lines of one depth are in ascending order of id there. Each probe goes
// back from the middle to the line of `depth` that owns it, so a long list
// of a vendor's devices is walked at most once, not at every probe.
std::size_t LowerBound(std::string_view text, std::size_t begin, std::size_t end, unsigned depth, unsigned id)
{
    std::size_t answer = end, low = begin, high = end;
    while (low < high) {
        if (high - low < ShortRange) {
            std::size_t line = FirstAtDepth(text, low, high, depth);
            for (; line != None; line = FirstAtDepth(text, NextLine(text, line), high, depth))
                if (std::optional<unsigned> found = IdOf(text, line, depth); !found || *found >= id)
                    return line;
            return answer;
        }
        std::size_t middle = low + (high - low) / 2;
        std::size_t holding = PreviousLine(text, NextLine(text, middle), low);
        std::size_t line = holding;
        while (line > low && !AtDepth(text, line, depth))
            line = PreviousLine(text, line, low);
        if (!AtDepth(text, line, depth)) {
            low = NextLine(text, holding);
            continue;
        }
        std::optional<unsigned> found = IdOf(text, line, depth);
        if (found && *found < id) {
            low = NextLine(text, holding);
        } else {
            answer = line;
            high = line;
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
    ordered = at < end && IdOf(text, at, depth) == id;
    if (ordered)
        return at;
    for (at = FirstAtDepth(text, begin, end, depth); at != None; at = FirstAtDepth(text, NextLine(text, at), end, depth))
        if (IdOf(text, at, depth) == id)
            return at;
    return None;
}

// Where the lines of the vendor whose devices start at `devices` end: at the
// next vendor's line (or the class list), found in ranges that double from a
// few pages, so that a short list costs a short search.
std::size_t VendorEnd(std::string_view text, std::size_t devices, unsigned vendor, bool ordered)
{
    if (!ordered) {
        std::size_t end = FirstAtDepth(text, devices, text.size(), 0);
        return end == None ? text.size() : end;
    }
    // Each range goes on from where the one before it ended, which held no
    // such line, so no line is read twice.
    for (std::size_t from = devices, span = 4 * ShortRange;; span *= 2) {
        std::size_t limit = span < text.size() - from ? from + span : text.size();
        // Up to a line start, so that no line is cut in two.
        if (limit < text.size())
            limit = PreviousLine(text, NextLine(text, limit), from);
        std::size_t end = LowerBound(text, from, limit, 0, vendor + 1);
        if (end < limit || limit == text.size())
            return end;
        from = limit;
    }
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
    names.vendor = NameOf(text, vendorLine, 0);
    std::size_t devices = NextLine(text, vendorLine);
    std::size_t end = VendorEnd(text, devices, vendor, ordered);
    std::size_t deviceLine = FindLine(text, devices, end, 1, device & 0xFFFFu, ordered);
    if (deviceLine != None)
        names.device = NameOf(text, deviceLine, 1);
    return names;
}

}  // namespace linux_platform

#include "platform/linux/hardware/PciIdText.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/base/MappedFile.h"

namespace linux_platform {
namespace {

constexpr std::size_t None = std::string_view::npos;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Lines are named by where they start; the text need not end in a line end.
std::size_t NextLine(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return text.size();
    const void* end = memchr(text.data() + at, '\n', text.size() - at);
    return end == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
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
std::string_view NameAfterId(std::string_view text, std::size_t line, unsigned depth)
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

// Pages: the unit in which the file comes from the disk (a memory page on
// most machines; a search is right whatever it is). A line belongs to
// the page that holds the line end before it (the text's first line to the
// first page), so that listing a page's lines reads that page alone, and
// every line belongs to one page.
constexpr std::size_t PageSize = 4096;

std::size_t PageCount(std::string_view text)
{
    return (text.size() + PageSize - 1) / PageSize;
}

std::size_t PageOf(std::size_t line)
{
    return line == 0 ? 0 : (line - 1) / PageSize;
}

// How many pages inside long lists a search guesses before it reads back to
// the start of the list its guess fell into: guessing costs a read from the
// disk a page, reading back a few reads for the whole list.
constexpr std::size_t GuessesInLongLists = 4;

// Calls `visit(line)` for the lines of `page` that start in [begin, end)
// (`begin` a line start), in order, until it returns false.
template <typename Visit>
void ForEachLineOfPage(std::string_view text, std::size_t page, std::size_t begin, std::size_t end, Visit visit)
{
    std::size_t from = page * PageSize, to = std::min({(page + 1) * PageSize, end, text.size()});
    if (begin == 0 && page == 0) {
        if (!visit(std::size_t{0}))
            return;
    } else if (begin > from) {
        from = begin - 1;  // the line end before `begin`
    }
    while (from < to) {
        const void* found = memchr(text.data() + from, '\n', to - from);
        if (found == nullptr)
            return;
        std::size_t line = static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
        if (line >= end || line >= text.size() || !visit(line))
            return;
        from = line;
    }
}

// What one page says to a search for the first line of a depth whose id is
// at least the one sought.
struct PageSays {
    bool holdsLines = false;  // of the depth
    std::size_t above = None;  // the first line with at least the id, or with none (the class list)
    unsigned aboveId = 0x10000;  // its id; past every id for a line with none
    bool below = false;  // a line with a lesser id comes first
    unsigned belowId = 0;  // the last such
};

// The search for where the first line of `depth` in [begin, end) with an id
// of at least `id` starts (`end` where there is none); the lines of one
// depth are in ascending order of id there. Each step reads one page and
// keeps what it says, so that a first run after boot waits for few reads:
// the page is guessed from the ids known below and above, and by halving in
// turn (the lists' lengths vary too much for the guess alone). A page
// inside a long list holds no line of the depth; a few such guesses are
// left out, the search going on in the larger stretch beside them; after
// that, the list the guess fell into is read whole, back to its start and
// on to its end, in runs asked for ahead, a few reads from the disk in all.
class LowerBound {
public:
    LowerBound(std::string_view text, std::size_t begin, std::size_t end, unsigned depth, unsigned id)
        : text_(text), begin_(begin), end_(end), depth_(depth), id_(id)
    {
    }

    std::size_t Run()
    {
        if (begin_ >= end_)
            return end_;
        first_ = PageOf(begin_);
        last_ = PageOf(end_ - 1);
        for (unsigned step = 0;; ++step) {
            while (first_ <= last_ && IsEmpty(first_))
                ++first_;
            while (first_ < last_ && IsEmpty(last_))
                --last_;
            if (first_ > last_ || IsEmpty(last_))
                return answer_;
            std::uint64_t span = last_ + 1 - first_;
            std::size_t page = step % 2 == 0 ? first_ + static_cast<std::size_t>(span * (id_ - idBelow_) /
                                                                                 (idAbove_ - idBelow_))
                                             : first_ + static_cast<std::size_t>(span / 2);
            page = std::min(page, last_);
            PageSays says;
            if (IsEmpty(page) && empty_.size() < GuessesInLongLists) {
                page = BesideLongList(page);
                says = Read(page);
            } else if (IsEmpty(page)) {
                page = PastLongList(page, says);
            } else {
                says = Read(page);
            }
            if (std::optional<std::size_t> found = Keep(page, says))
                return *found;
        }
    }

private:
    PageSays Read(std::size_t page) const
    {
        PageSays says;
        ForEachLineOfPage(text_, page, begin_, end_, [&](std::size_t line) {
            if (!AtDepth(text_, line, depth_))
                return true;
            says.holdsLines = true;
            std::optional<unsigned> found = IdOf(text_, line, depth_);
            if (found && *found < id_) {
                says.below = true;
                says.belowId = *found;
                return true;
            }
            says.above = line;
            says.aboveId = found ? *found : 0x10000;
            return false;
        });
        return says;
    }

    // Narrows the search by what `page` says; the line sought where that
    // settles it.
    std::optional<std::size_t> Keep(std::size_t page, const PageSays& says)
    {
        if (!says.holdsLines) {
            MarkEmpty(page);
        } else if (says.above != None && (says.below || page == first_)) {
            return says.above;
        } else if (says.above != None) {
            answer_ = says.above;
            idAbove_ = says.aboveId;
            last_ = page - 1;
        } else {
            idBelow_ = says.belowId;
            first_ = page + 1;
        }
        return std::nullopt;
    }

    // The middle of the larger of the unread stretches on either side of
    // the known empty `page`.
    std::size_t BesideLongList(std::size_t page) const
    {
        std::size_t before = page, after = page;
        while (IsEmpty(before))
            --before;
        while (IsEmpty(after))
            ++after;
        std::size_t left = 0, right = 0;
        while (before >= first_ + left && !IsEmpty(before - left))
            ++left;
        while (after + right <= last_ && !IsEmpty(after + right))
            ++right;
        return left >= right ? before - left / 2 : after + right / 2;
    }

    // The list that holds the known empty `page`, read whole: back to the
    // page of its owner's line and, where that line sorts below the one
    // sought, on to the page where the list ends, which is the page to keep
    // next; `says` is what it says.
    std::size_t PastLongList(std::size_t page, PageSays& says)
    {
        std::size_t owner = NearestWithLines(page, -1, says);
        if (!says.holdsLines || says.above != None)
            return owner;
        Keep(owner, says);
        return NearestWithLines(page, +1, says);
    }

    // The nearest page from `page` on, going back (-1) or on (+1) within the
    // pages still to search, that holds a line of the depth (else the last
    // one there), read in runs that double, each asked for ahead as one read
    // from the disk; the pages passed are known empty after.
    std::size_t NearestWithLines(std::size_t page, int toward, PageSays& says)
    {
        std::size_t bound = toward < 0 ? first_ : last_, askedLow = 1, askedHigh = 0;
        for (std::size_t run = 1;; run *= 2) {
            while (page != bound && IsEmpty(page))
                page += toward;
            if (page < askedLow || page > askedHigh) {
                askedLow = toward < 0 ? (page + 1 > first_ + run ? page + 1 - run : first_) : page;
                askedHigh = toward < 0 ? page : std::min(page + run - 1, last_);
                AskAhead(text_.substr(askedLow * PageSize, (askedHigh + 1 - askedLow) * PageSize));
            }
            says = Read(page);
            if (says.holdsLines || page == bound)
                return page;
            MarkEmpty(page);
        }
    }

    bool IsEmpty(std::size_t page) const { return std::binary_search(empty_.begin(), empty_.end(), page); }

    void MarkEmpty(std::size_t page)
    {
        auto at = std::lower_bound(empty_.begin(), empty_.end(), page);
        if (at == empty_.end() || *at != page)
            empty_.insert(at, page);
    }

    std::string_view text_;
    std::size_t begin_, end_;
    unsigned depth_, id_;
    std::size_t first_ = 0, last_ = 0;  // the pages still to search
    std::size_t answer_ = end_;  // the first line known to have at least the id
    unsigned idBelow_ = 0, idAbove_ = 0x10000;  // the ids known on either side
    std::vector<std::size_t> empty_;  // pages known to hold no line of the depth, in order
};

// The line of `depth` in [begin, end) whose id is `id`: by the order first,
// then, where the order does not hold, line by line. `ordered` says which
// found it.
std::size_t FindLine(std::string_view text, std::size_t begin, std::size_t end, unsigned depth, unsigned id,
                     bool& ordered)
{
    std::size_t at = LowerBound(text, begin, end, depth, id).Run();
    ordered = at < end && IdOf(text, at, depth) == id;
    if (ordered)
        return at;
    // Read whole, as one request rather than page after page.
    AskAhead(text.substr(begin, end - begin));
    for (at = FirstAtDepth(text, begin, end, depth); at != None; at = FirstAtDepth(text, NextLine(text, at), end, depth))
        if (IdOf(text, at, depth) == id)
            return at;
    return None;
}

// Where the lines of the vendor whose devices start at `devices` end: at the
// next vendor's line (or the class list). Most vendors' lists end in the
// page of their own line or the next; a long one is read in runs of pages
// that double, each asked for ahead as one read from the disk.
std::size_t VendorEnd(std::string_view text, std::size_t devices, bool ordered)
{
    if (!ordered) {
        std::size_t end = FirstAtDepth(text, devices, text.size(), 0);
        return end == None ? text.size() : end;
    }
    std::size_t end = None;
    auto isVendor = [&](std::size_t line) {
        if (!AtDepth(text, line, 0))
            return true;
        end = line;
        return false;
    };
    std::size_t pages = PageCount(text);
    for (std::size_t page = PageOf(devices), run = 1; page < pages; page += run, run = run == 1 ? 8 : run * 2) {
        if (run > 1)
            AskAhead(text.substr(page * PageSize, run * PageSize));
        for (std::size_t read = page; read < page + run && read < pages; ++read) {
            ForEachLineOfPage(text, read, devices, text.size(), isVendor);
            if (end != None)
                return end;
        }
    }
    return text.size();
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
    names.vendor = NameAfterId(text, vendorLine, 0);
    std::size_t devices = NextLine(text, vendorLine);
    std::size_t end = VendorEnd(text, devices, ordered);
    std::size_t deviceLine = FindLine(text, devices, end, 1, device & 0xFFFFu, ordered);
    if (deviceLine != None)
        names.device = NameAfterId(text, deviceLine, 1);
    return names;
}

}  // namespace linux_platform

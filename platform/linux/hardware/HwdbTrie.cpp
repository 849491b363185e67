#include "platform/linux/hardware/HwdbTrie.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace linux_platform {
namespace {

constexpr char Signature[8] = {'K', 'S', 'L', 'P', 'H', 'H', 'R', 'H'};

// The header: the signature, then nine 64-bit fields.
constexpr std::size_t HeaderSize = 8 + 9 * 8;
enum HeaderField { ToolVersion, FileSize, HeaderLength, NodeSize, ChildSize, ValueSize, RootOffset };

// The smallest records the lookup can read: a node (prefix offset, child
// count, padding, value count), a child (its character, padding, offset), a
// value (key and value offsets), and a value of the second version (also the
// file name's offset, the line, the file's priority).
constexpr std::uint64_t SmallestNode = 24, SmallestChild = 16, SmallestValue = 16, SecondValue = 32;

// A pattern longer than any line udev reads is no pattern of a real file,
// nor a string (a prefix, a key, a value, a file's name) longer than this.
constexpr std::size_t LongestPattern = 2048, LongestString = 4096;

struct Node {
    std::uint64_t prefix = 0;  // offset of the prefix string, 0 for none
    std::size_t children = 0;
    std::uint64_t values = 0;
    std::size_t childrenAt = 0, valuesAt = 0;
};

// Which file and line set a property, for choosing between two that set it.
struct Source {
    bool found = false;
    std::uint64_t valueAt = 0;
    std::uint64_t fileName = 0;
    std::uint32_t line = 0;
    std::uint16_t priority = 0;
};

class Lookup {
public:
    Lookup(std::string_view file, const std::string& modalias) : file_(file), search_(modalias) {}

    HwdbNames Run()
    {
        HwdbNames names;
        names.unreadable = ReadHeader();
        if (names.unreadable != nullptr)
            return names;
        Walk();
        if (damaged_) {
            names.unreadable = "its records are damaged";
            return names;
        }
        names.vendor = ValueOf(vendor_);
        names.model = ValueOf(model_);
        return names;
    }

private:
    std::uint64_t Little(std::size_t at, std::size_t bytes) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = bytes; i-- > 0;)
            value = value << 8 | static_cast<unsigned char>(file_[at + i]);
        return value;
    }

    bool Fits(std::uint64_t at, std::uint64_t length) const
    {
        return at <= file_.size() && length <= file_.size() - at;
    }

    // Null where the header is one to read the file by; else why not.
    const char* ReadHeader()
    {
        if (file_.size() < HeaderSize || std::memcmp(file_.data(), Signature, sizeof Signature) != 0)
            return "not a hardware database";
        auto field = [&](HeaderField which) { return Little(8 + 8 * which, 8); };
        nodeSize_ = field(NodeSize);
        childSize_ = field(ChildSize);
        valueSize_ = field(ValueSize);
        root_ = field(RootOffset);
        // A file being rewritten in place, or cut short, is not read.
        if (field(FileSize) != file_.size())
            return "its header gives another size than the file's";
        if (nodeSize_ < SmallestNode || childSize_ < SmallestChild || valueSize_ < SmallestValue ||
            nodeSize_ > file_.size() || childSize_ > file_.size() || valueSize_ > file_.size())
            return "its header gives records of impossible sizes";
        return nullptr;
    }

    // The node at `at`, or nothing where it or its arrays leave the file.
    // A walk that reads more nodes than the file can hold goes round a loop.
    bool ReadNode(std::uint64_t at, Node& node)
    {
        if (damaged_ || ++nodesRead_ > file_.size() / nodeSize_ || !Fits(at, nodeSize_)) {
            damaged_ = true;
            return false;
        }
        std::size_t start = static_cast<std::size_t>(at);
        node.prefix = Little(start, 8);
        node.children = static_cast<unsigned char>(file_[start + 8]);
        node.values = Little(start + 16, 8);
        node.childrenAt = start + static_cast<std::size_t>(nodeSize_);
        std::uint64_t childBytes = node.children * childSize_;
        if (!Fits(node.childrenAt, childBytes) || node.values > file_.size() / valueSize_ ||
            !Fits(node.childrenAt + childBytes, node.values * valueSize_)) {
            damaged_ = true;
            return false;
        }
        node.valuesAt = node.childrenAt + static_cast<std::size_t>(childBytes);
        return true;
    }

    // The string at `at`, which must end within the file and within the
    // longest a real database holds: a search for its end reads no further.
    const char* String(std::uint64_t at)
    {
        if (at >= file_.size() ||
            std::memchr(file_.data() + at, '\0', std::min<std::uint64_t>(file_.size() - at, LongestString)) ==
                nullptr) {
            damaged_ = true;
            return nullptr;
        }
        return file_.data() + at;
    }

    const char* Prefix(const Node& node)
    {
        return node.prefix == 0 ? "" : String(node.prefix);
    }

    unsigned char ChildCharacter(const Node& node, std::size_t index) const
    {
        return static_cast<unsigned char>(file_[node.childrenAt + index * childSize_]);
    }

    std::uint64_t ChildOffset(const Node& node, std::size_t index) const
    {
        return Little(node.childrenAt + index * childSize_ + 8, 8);
    }

    // The child for one character; the children are in the order of their
    // characters.
    bool Child(const Node& node, unsigned char character, Node& child)
    {
        std::size_t low = 0, high = node.children;
        while (low < high) {
            std::size_t middle = low + (high - low) / 2;
            unsigned char found = ChildCharacter(node, middle);
            if (found == character)
                return ReadNode(ChildOffset(node, middle), child);
            if (found < character)
                low = middle + 1;
            else
                high = middle;
        }
        return false;
    }

    // The characters that start a pattern's glob, in the order a branch
    // starting with each is read.
    static constexpr char Globs[] = {'*', '?', '['};

    static bool IsGlob(char c) { return std::memchr(Globs, c, sizeof Globs) != nullptr; }

    // Down the trie along the modalias; every pattern met on the way (a
    // branch starting with a glob character) is matched whole against the
    // rest of the modalias.
    void Walk()
    {
        Node node;
        if (!ReadNode(root_, node))
            return;
        std::size_t i = 0;
        for (;;) {
            const char* prefix = Prefix(node);
            if (prefix == nullptr)
                return;
            std::size_t p = 0;
            for (; prefix[p] != '\0'; ++p) {
                if (IsGlob(prefix[p])) {
                    std::string pattern;
                    MatchBranch(node, p, pattern, search_.c_str() + i + p);
                    return;
                }
                if (i + p >= search_.size() || prefix[p] != search_[i + p])
                    return;
            }
            i += p;
            for (char glob : Globs) {
                Node branch;
                if (Child(node, static_cast<unsigned char>(glob), branch)) {
                    std::string pattern(1, glob);
                    MatchBranch(branch, 0, pattern, search_.c_str() + i);
                }
                if (damaged_)
                    return;
            }
            if (i == search_.size()) {
                TakeValues(node, [] { return true; });
                return;
            }
            Node next;
            if (!Child(node, static_cast<unsigned char>(search_[i]), next))
                return;
            node = next;
            ++i;
        }
    }

    // Whether any pattern that begins with `start` can match `rest`. Made of
    // literals, '*' and '?' only, `start` matches a beginning of whatever
    // its longer patterns match, so where `start*` does not match, none of
    // them does: a branch of device classes' patterns, say, is left at its
    // first node rather than read through. A bracket or an escape could be
    // cut in two, and is read on.
    static bool MayMatch(const std::string& start, const char* rest)
    {
        if (start.find_first_of("[\\") != std::string::npos)
            return true;
        return ::fnmatch((start + '*').c_str(), rest, 0) == 0;
    }

    // Every pattern in the branch below `node`, its prefix read from
    // `from`, with `pattern` holding what the branch's patterns begin with.
    void MatchBranch(const Node& node, std::size_t from, std::string& pattern, const char* rest)
    {
        const char* prefix = Prefix(node);
        if (prefix == nullptr)
            return;
        std::size_t before = pattern.size();
        pattern.append(prefix + from);
        if (pattern.size() >= LongestPattern) {
            damaged_ = true;
            return;
        }
        if (!MayMatch(pattern, rest)) {
            pattern.resize(before);
            return;
        }
        for (std::size_t index = 0; index < node.children && !damaged_; ++index) {
            Node child;
            if (!ReadNode(ChildOffset(node, index), child))
                return;
            pattern.push_back(static_cast<char>(ChildCharacter(node, index)));
            MatchBranch(child, 0, pattern, rest);
            pattern.pop_back();
        }
        // Most patterns set other properties (a device class's name, say):
        // a pattern is matched only where it sets one of the names.
        if (!damaged_ && node.values > 0)
            TakeValues(node, [&] { return ::fnmatch(pattern.c_str(), rest, 0) == 0; });
        pattern.resize(before);
    }

    // The node's names, where `matches` says its pattern matches (asked
    // once, at the first name).
    template <typename Matches>
    void TakeValues(const Node& node, Matches matches)
    {
        enum { Unasked, Yes, No } matched = Unasked;
        for (std::uint64_t index = 0; index < node.values && !damaged_; ++index) {
            std::size_t at = node.valuesAt + static_cast<std::size_t>(index * valueSize_);
            const char* key = String(Little(at, 8));
            // Properties' keys start with a space; other keys are not ours.
            if (key == nullptr || key[0] != ' ')
                continue;
            Source* kept = std::strcmp(key + 1, "ID_VENDOR_FROM_DATABASE") == 0  ? &vendor_
                           : std::strcmp(key + 1, "ID_MODEL_FROM_DATABASE") == 0 ? &model_
                                                                                 : nullptr;
            if (kept == nullptr)
                continue;
            if (matched == Unasked)
                matched = matches() ? Yes : No;
            if (matched == No)
                return;
            Consider(*kept, at);
        }
    }

    // A later match replaces an earlier one, unless the file says it comes
    // from an earlier place: a file of lower priority, or an earlier line
    // of the same file. Files with no priorities list their names in the
    // order of priority.
    void Consider(Source& kept, std::size_t at)
    {
        Source source;
        source.found = true;
        source.valueAt = Little(at + 8, 8);
        if (valueSize_ >= SecondValue) {
            source.fileName = Little(at + 16, 8);
            source.line = static_cast<std::uint32_t>(Little(at + 24, 4));
            source.priority = static_cast<std::uint16_t>(Little(at + 28, 2));
            if (kept.found) {
                bool earlier = source.priority == 0
                                   ? source.fileName < kept.fileName ||
                                         (source.fileName == kept.fileName && source.line < kept.line)
                                   : source.priority < kept.priority ||
                                         (source.priority == kept.priority && source.line < kept.line);
                if (earlier)
                    return;
            }
        }
        kept = source;
    }

    std::string ValueOf(const Source& source)
    {
        if (!source.found)
            return {};
        const char* value = String(source.valueAt);
        return value == nullptr ? std::string() : std::string(value);
    }

    std::string_view file_;
    const std::string& search_;
    std::uint64_t nodeSize_ = 0, childSize_ = 0, valueSize_ = 0, root_ = 0;
    std::size_t nodesRead_ = 0;
    bool damaged_ = false;
    Source vendor_, model_;
};

}  // namespace

HwdbNames LookUpHwdb(std::string_view file, const std::string& modalias)
{
    return Lookup(file, modalias).Run();
}

}  // namespace linux_platform

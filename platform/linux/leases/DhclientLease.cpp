#include <cctype>
#include <vector>

#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseText.h"

namespace linux_platform {
namespace {

// Splits ISC lease text into words, quoted strings (without their quotes),
// braces and semicolons; comments run from '#' to the line's end.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    // False at the end, or at an unterminated quoted string.
    bool Next(std::string_view& token)
    {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '#') {
                std::size_t end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end;
            } else {
                break;
            }
        }
        if (pos_ >= text_.size())
            return false;
        char c = text_[pos_];
        if (c == '{' || c == '}' || c == ';') {
            token = text_.substr(pos_++, 1);
            return true;
        }
        if (c == '"') {
            std::size_t end = text_.find('"', pos_ + 1);
            if (end == std::string_view::npos)
                return false;
            token = text_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            return true;
        }
        std::size_t start = pos_;
        while (pos_ < text_.size()) {
            char d = text_[pos_];
            if (std::isspace(static_cast<unsigned char>(d)) || d == '{' || d == '}' || d == ';' || d == '"' || d == '#')
                break;
            ++pos_;
        }
        token = text_.substr(start, pos_ - start);
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct LeaseBlock {
    std::string_view interfaceName, fixedAddress, serverIdentifier;
    bool hasInterface = false;
};

void TakeStatement(const std::vector<std::string_view>& words, LeaseBlock& lease)
{
    if (words.size() == 2 && words[0] == "interface") {
        lease.interfaceName = words[1];
        lease.hasInterface = true;
    } else if (words.size() == 2 && words[0] == "fixed-address") {
        lease.fixedAddress = words[1];
    } else if (words.size() == 3 && words[0] == "option" && words[1] == "dhcp-server-identifier") {
        lease.serverIdentifier = words[2];
    }
}

}  // namespace

std::string DhclientLeaseServer(std::string_view contents, const std::string& interfaceName, std::uint32_t address)
{
    std::string found;
    Tokens tokens(contents);
    std::string_view token;
    std::vector<std::string_view> words;
    int depth = 0;            // brace depth; 1 is inside a lease block
    bool inLease = false;
    LeaseBlock lease;
    while (tokens.Next(token)) {
        if (token == "{") {
            if (depth == 0 && words.size() == 1 && words[0] == "lease") {
                inLease = true;
                lease = LeaseBlock{};
            }
            ++depth;
            words.clear();
        } else if (token == "}") {
            if (depth == 0)
                return found;  // malformed: nothing after this can be trusted
            if (--depth == 0 && inLease) {
                inLease = false;
                // A file of one interface's client names no interface in its leases.
                bool ours = !lease.hasInterface || lease.interfaceName == interfaceName;
                if (ours && ParseIPv4(lease.fixedAddress) == address)
                    if (std::string server = CanonicalIPv4(lease.serverIdentifier); !server.empty())
                        found = server;
            }
            words.clear();
        } else if (token == ";") {
            if (inLease && depth == 1)
                TakeStatement(words, lease);
            words.clear();
        } else {
            words.push_back(token);
        }
    }
    return found;
}

}  // namespace linux_platform

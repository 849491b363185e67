// The leases of every DHCP client on the machine, read once per query: each
// lease folder is listed once, each lease file read and parsed at most once,
// and leases are looked up by interface and address. Of a file's leases only
// the current ones of the addresses asked about are kept, the newest for each
// interface: whatever a file holds, what is kept stays within what is asked.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseEnd.h"
#include "platform/linux/leases/LeaseSources.h"

namespace linux_platform {

class LeaseIndex {
public:
    // An address that will be asked about, on its interface.
    struct Asked {
        std::string interfaceName;
        std::uint32_t address = 0;  // network byte order
    };

    // `root` is the folder the clients' folders lie under ("/" on a
    // machine); `now` the time in seconds since the epoch; `asked` every
    // interface and address that CurrentLease will be asked about.
    LeaseIndex(std::string root, std::int64_t now, std::vector<Asked> asked);

    // The servers of the newest current lease that any client holds for the
    // address on the interface; nothing when no current lease holds it.
    // Current: not yet expired. Newest: the latest end (LeaseEnd), a lease
    // that never ends first.
    std::optional<LeaseServers> CurrentLease(const std::string& interfaceName, std::uint32_t interfaceIndex,
                                             std::uint32_t address);

private:
    struct Entry {
        LeaseEnd end;
        LeaseServers servers;
    };
    // By Key(interface, address); an interface left empty is the file's own.
    using ParsedFile = std::unordered_map<std::string, Entry>;
    static std::string Key(const std::string& interfaceName, std::uint32_t address);
    bool Wanted(const std::string& interfaceName, std::uint32_t address);

    struct Folder {
        bool listed = false;
        std::unordered_set<std::string> names;
    };

    const std::unordered_set<std::string>& FolderNames(const std::string& folder);
    // The names in the source's folder, found once per source.
    const std::unordered_set<std::string>& Names(const LeaseSource& source);
    const ParsedFile* File(const LeaseSource& source, const std::string& name);
    void Consider(const LeaseSource& source, const std::string& name, const std::string& interfaceName,
                  std::uint32_t address, std::optional<Entry>& best);

    std::string root_;
    std::int64_t now_;
    // What will be asked, made into the two sets below only when a lease
    // file is read: most machines' adapters have no lease to look up.
    std::vector<Asked> askedList_;
    bool askedIndexed_ = false;
    std::unordered_set<std::uint32_t> addresses_;  // asked about, on any interface
    std::unordered_set<std::string> asked_;        // Key(interface, address) of each asked
    std::unordered_map<std::string, Folder> folders_;
    std::array<const std::unordered_set<std::string>*, std::size(LeaseSources)> sourceNames_{};
    std::unordered_map<std::string, std::optional<ParsedFile>> files_;
};

}  // namespace linux_platform

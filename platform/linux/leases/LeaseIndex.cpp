/*
 * Looks up the DHCP and WINS servers of an interface's address by walking the LeaseSources table
 * over the clients' folders under one root. A lookup goes from a source's folder listing to a file
 * name, then to the leases kept from that file, and the one ending last wins. Listings and parsed
 * files are made when a lookup first needs them and then held for the object's life, so later
 * changes on disk go unseen. Leases are filtered by the asked addresses and by `now` during
 * parsing, so an address not given to the constructor is never found.
 */
#include "platform/linux/leases/LeaseIndex.h"

#include <dirent.h>

#include <iterator>

#include "platform/linux/base/FailureReport.h"
#include "platform/linux/base/Interrupted.h"
#include "platform/linux/base/SmallFile.h"

namespace linux_platform {
LeaseIndex::LeaseIndex(std::string root, std::int64_t now, std::vector<Asked> asked)
    : root_(std::move(root)), now_(now), askedList_(std::move(asked))
{
    if (!root_.empty() && root_.back() != '/')
        root_ += '/';
}

// With address 5, "eth0" gives "eth0/5" and an empty name gives "/5".
std::string LeaseIndex::Key(const std::string& interfaceName, std::uint32_t address)
{
    // No interface name holds a slash.
    return interfaceName + "/" + std::to_string(address);
}

bool LeaseIndex::Wanted(const std::string& interfaceName, std::uint32_t address)
{
    if (!askedIndexed_) {
        askedIndexed_ = true;
        for (const Asked& one : askedList_) {
            addresses_.insert(one.address);
            asked_.insert(Key(one.interfaceName, one.address));
        }
        askedList_ = {};
    }
    if (!addresses_.contains(address))
        return false;
    // A lease without an interface name passes on its address alone; Consider ties it to an
    // interface through the file's name.
    return interfaceName.empty() || asked_.contains(Key(interfaceName, address));
}

const std::unordered_set<std::string>& LeaseIndex::Names(const LeaseSource& source)
{
    // The slot is the row's position in the table, so `source` must refer to an element of
    // LeaseSources itself, not to a copy.
    const std::unordered_set<std::string>*& names = sourceNames_[static_cast<std::size_t>(&source - std::begin(LeaseSources))];
    // The pointer stays good as more folders are added: growing an unordered_map does not move its
    // elements.
    if (names == nullptr)
        names = &FolderNames(source.folder);
    return *names;
}

const std::unordered_set<std::string>& LeaseIndex::FolderNames(const std::string& folder)
{
    Folder& entry = folders_[folder];
    if (!entry.listed) {
        // Set before opening, so a folder that cannot be opened is tried and reported once, then
        // counts as empty.
        entry.listed = true;
        std::string path = root_ + folder;
        DIR* directory = RetryInterrupted([&] { return ::opendir(path.c_str()); }, static_cast<DIR*>(nullptr));
        if (directory == nullptr) {
            ReportReadFailure("opendir", path, errno);
            return entry.names;
        }
        for (;;) {
            // The end and a failure both read as no entry: errno tells them apart.
            const dirent* name = RetryInterrupted(
                [&] {
                    // readdir leaves errno alone at the end of a folder, so a value left from
                    // earlier would pass for a failure.
                    errno = 0;
                    return ::readdir(directory);
                },
                static_cast<dirent*>(nullptr));
            if (name == nullptr) {
                if (errno != 0)
                    ReportReadFailure("list", path, errno);
                break;
            }
            if (name->d_name[0] != '.')
                entry.names.emplace(name->d_name);
        }
        ::closedir(directory);
    }
    return entry.names;
}

const LeaseIndex::ParsedFile* LeaseIndex::File(const LeaseSource& source, const std::string& name)
{
    if (!Names(source).contains(name))
        return nullptr;
    std::string path = root_ + source.folder + "/" + name;
    // An unreadable file keeps its empty slot, so it is not read again.
    auto [slot, fresh] = files_.try_emplace(path);
    if (fresh) {
        if (std::optional<SmallFile> file = ReadSmallFile(path)) {
            ParsedFile& parsed = slot->second.emplace();
            source.read(file->contents, [&](Lease& lease) {
                if (!Wanted(lease.interfaceName, lease.address))
                    return;
                // For example, a lease time of 3600 in a file modified at 1000 ends at 4600, if
                // the record gives no end itself.
                LeaseEnd end = EndOf(lease, file->modified);
                if (Expired(end, now_))
                    return;
                Entry entry{end, std::move(lease.servers)};
                // `entry` is copied here, so it is still whole if it must replace the kept one
                // below.
                auto [kept, first] = parsed.try_emplace(Key(lease.interfaceName, lease.address), entry);
                // Of several for one interface and address, the one that ends last.
                if (!first && kept->second.end < end)
                    kept->second = std::move(entry);
            });
        }
    }
    return slot->second ? &*slot->second : nullptr;
}

void LeaseIndex::Consider(const LeaseSource& source, const std::string& name, const std::string& interfaceName,
                          std::uint32_t address, std::optional<Entry>& best)
{
    const ParsedFile* file = File(source, name);
    if (file == nullptr)
        return;
    // A file of one interface's client names no interface in its leases.
    for (const std::string& key : {Key(interfaceName, address), Key("", address)}) {
        auto found = file->find(key);
        // Strictly later only: on equal ends the lease found first stays, which makes the table's
        // order count.
        if (found != file->end() && (!best || best->end < found->second.end))
            best = found->second;
    }
}

std::optional<LeaseServers> LeaseIndex::CurrentLease(const std::string& interfaceName,
                                                     std::uint32_t interfaceIndex, std::uint32_t address)
{
    std::optional<Entry> best;
    for (const LeaseSource& source : LeaseSources) {
        // Most clients' folders are absent or empty: they cost no file name.
        if (Names(source).empty())
            continue;
        if (source.part != NamePart::AnythingThenInterface) {
            Consider(source, LeaseFileName(source, interfaceName, interfaceIndex), interfaceName, address, best);
            continue;
        }
        for (const std::string& name : Names(source))
            if (IsLeaseFileOf(source, name, interfaceName))
                Consider(source, name, interfaceName, address, best);
    }
    if (!best)
        return std::nullopt;
    return best->servers;
}

}  // namespace linux_platform

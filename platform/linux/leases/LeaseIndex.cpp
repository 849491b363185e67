#include "platform/linux/leases/LeaseIndex.h"

#include <dirent.h>

#include "platform/linux/SmallFile.h"

namespace linux_platform {
namespace {

// The clients' own folders; plain texts, so that nothing is allocated
// before the program starts.
constexpr char NetworkdFolder[] = "run/systemd/netif/leases";  // file: the interface index
constexpr char DhclientFolder[] = "var/lib/dhcp";              // ifupdown's and the shared file
constexpr char DhclientOtherFolder[] = "var/lib/dhclient";
constexpr char NetworkManagerFolder[] = "var/lib/NetworkManager";
constexpr const char* DhcpcdFolders[] = {"var/lib/dhcpcd", "var/lib/dhcpcd5", "var/db/dhcpcd"};

enum class Format { Networkd, Dhclient, Dhcpcd };

Format FormatOf(const std::string& folder)
{
    if (folder == NetworkdFolder)
        return Format::Networkd;
    if (folder == DhclientFolder || folder == DhclientOtherFolder || folder == NetworkManagerFolder)
        return Format::Dhclient;
    return Format::Dhcpcd;
}

std::vector<Lease> ReadLeases(Format format, std::string_view contents)
{
    switch (format) {
    case Format::Networkd:
        if (std::optional<Lease> lease = ReadNetworkdLease(contents))
            return {*lease};
        return {};
    case Format::Dhclient:
        return ReadDhclientLeases(contents);
    case Format::Dhcpcd:
        if (std::optional<Lease> lease = ReadDhcpcdLease(contents))
            return {*lease};
        return {};
    }
    return {};
}

}  // namespace

LeaseIndex::LeaseIndex(std::string root, std::int64_t now) : root_(std::move(root)), now_(now)
{
    if (!root_.empty() && root_.back() != '/')
        root_ += '/';
}

const std::unordered_set<std::string>& LeaseIndex::Names(const std::string& folder)
{
    Folder& entry = folders_[folder];
    if (!entry.listed) {
        entry.listed = true;
        if (DIR* directory = ::opendir((root_ + folder).c_str())) {
            while (const dirent* name = ::readdir(directory))
                if (name->d_name[0] != '.')
                    entry.names.emplace(name->d_name);
            ::closedir(directory);
        }
    }
    return entry.names;
}

const LeaseIndex::ParsedFile* LeaseIndex::File(const std::string& folder, const std::string& name)
{
    if (!Names(folder).contains(name))
        return nullptr;
    std::string path = root_ + folder + "/" + name;
    auto [slot, fresh] = files_.try_emplace(path);
    if (fresh) {
        if (std::optional<SmallFile> file = ReadSmallFile(path)) {
            ParsedFile& parsed = slot->second.emplace();
            for (Lease& lease : ReadLeases(FormatOf(folder), file->contents)) {
                Expiry expiry;
                if (lease.neverExpires)
                    expiry = {2, 0};
                else if (lease.expires)
                    expiry = {1, *lease.expires};
                else if (lease.leaseTime)
                    expiry = {1, file->modified + *lease.leaseTime};
                else
                    expiry = {0, file->modified};
                parsed.emplace(lease.address, Entry{std::move(lease.interfaceName), expiry, lease.server});
            }
        }
    }
    return slot->second ? &*slot->second : nullptr;
}

void LeaseIndex::Consider(const std::string& folder, const std::string& name, const std::string& interfaceName,
                          std::uint32_t address, std::optional<Entry>& best)
{
    const ParsedFile* file = File(folder, name);
    if (file == nullptr)
        return;
    auto [first, last] = file->equal_range(address);
    for (auto it = first; it != last; ++it) {
        const Entry& entry = it->second;
        // A file of one interface's client names no interface in its leases.
        if (!entry.interfaceName.empty() && entry.interfaceName != interfaceName)
            continue;
        if (entry.expiry.kind == 1 && entry.expiry.at <= now_)
            continue;  // expired
        if (!best || best->expiry < entry.expiry)
            best = entry;
    }
}

std::optional<std::uint32_t> LeaseIndex::CurrentLeaseServer(const std::string& interfaceName,
                                                            std::uint32_t interfaceIndex, std::uint32_t address)
{
    std::optional<Entry> best;
    Consider(NetworkdFolder, std::to_string(interfaceIndex), interfaceName, address, best);

    Consider(DhclientFolder, "dhclient.leases", interfaceName, address, best);
    Consider(DhclientFolder, "dhclient." + interfaceName + ".leases", interfaceName, address, best);
    Consider(DhclientOtherFolder, "dhclient.leases", interfaceName, address, best);
    Consider(DhclientOtherFolder, "dhclient-" + interfaceName + ".leases", interfaceName, address, best);
    // NetworkManager's dhclient: dhclient-CONNECTION-INTERFACE.lease.
    const std::string suffix = "-" + interfaceName + ".lease";
    for (const std::string& name : Names(NetworkManagerFolder))
        if (name.starts_with("dhclient-") && name.size() > suffix.size() + 9 && name.ends_with(suffix))
            Consider(NetworkManagerFolder, name, interfaceName, address, best);

    for (const char* folder : DhcpcdFolders) {
        Consider(folder, interfaceName + ".lease", interfaceName, address, best);
        Consider(folder, "dhcpcd-" + interfaceName + ".lease", interfaceName, address, best);
    }

    if (!best)
        return std::nullopt;
    return best->server;
}

}  // namespace linux_platform

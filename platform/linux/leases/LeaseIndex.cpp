#include "platform/linux/leases/LeaseIndex.h"

#include <dirent.h>

#include <functional>
#include <limits>

#include "platform/linux/base/SmallFile.h"

namespace linux_platform {
namespace {

// The clients' own folders; plain texts, so that nothing is allocated
// before the program starts.
constexpr char NetworkdFolder[] = "run/systemd/netif/leases";  // file: the interface index
constexpr char DhclientFolder[] = "var/lib/dhcp";              // ifupdown's and the shared file
constexpr char DhclientOtherFolder[] = "var/lib/dhclient";
constexpr char NetworkManagerFolder[] = "var/lib/NetworkManager";  // its dhclient's leases
// NetworkManager's device state, which holds what its own DHCP client got;
// file: the interface index.
constexpr char NetworkManagerDevicesFolder[] = "run/NetworkManager/devices";
constexpr const char* DhcpcdFolders[] = {"var/lib/dhcpcd", "var/lib/dhcpcd5", "var/db/dhcpcd"};

enum class Format { Networkd, Dhclient, NetworkManager, Dhcpcd };

Format FormatOf(const std::string& folder)
{
    if (folder == NetworkdFolder)
        return Format::Networkd;
    if (folder == DhclientFolder || folder == DhclientOtherFolder || folder == NetworkManagerFolder)
        return Format::Dhclient;
    if (folder == NetworkManagerDevicesFolder)
        return Format::NetworkManager;
    return Format::Dhcpcd;
}

// Hands each lease of a file to `take`, as it is read.
void ForEachLease(Format format, std::string_view contents, const std::function<void(Lease&)>& take)
{
    std::optional<Lease> lease;
    switch (format) {
    case Format::Networkd:
        lease = ReadNetworkdLease(contents);
        break;
    case Format::Dhclient:
        ForEachDhclientLease(contents, take);
        return;
    case Format::NetworkManager:
        lease = ReadNetworkManagerLease(contents);
        break;
    case Format::Dhcpcd:
        lease = ReadDhcpcdLease(contents);
        break;
    }
    if (lease)
        take(*lease);
}

// A file's time plus a lease time, held at the end of time rather than wrapped.
std::int64_t SaturatingSum(std::int64_t modified, std::uint32_t seconds)
{
    std::int64_t sum;
    return __builtin_add_overflow(modified, std::int64_t{seconds}, &sum) ? std::numeric_limits<std::int64_t>::max()
                                                                          : sum;
}

}  // namespace

LeaseIndex::LeaseIndex(std::string root, std::int64_t now, const std::vector<Asked>& asked)
    : root_(std::move(root)), now_(now)
{
    if (!root_.empty() && root_.back() != '/')
        root_ += '/';
    for (const Asked& one : asked) {
        addresses_.insert(one.address);
        asked_.insert(Key(one.interfaceName, one.address));
    }
}

std::string LeaseIndex::Key(const std::string& interfaceName, std::uint32_t address)
{
    // No interface name holds a slash.
    return interfaceName + "/" + std::to_string(address);
}

bool LeaseIndex::Wanted(const std::string& interfaceName, std::uint32_t address) const
{
    if (!addresses_.contains(address))
        return false;
    return interfaceName.empty() || asked_.contains(Key(interfaceName, address));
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
            ForEachLease(FormatOf(folder), file->contents, [&](Lease& lease) {
                if (!Wanted(lease.interfaceName, lease.address))
                    return;
                Expiry expiry;
                if (lease.neverExpires)
                    expiry = {2, 0};
                else if (lease.expires)
                    expiry = {1, *lease.expires};
                else if (lease.leaseTime)
                    expiry = {1, SaturatingSum(file->modified, *lease.leaseTime)};
                else
                    expiry = {0, file->modified};
                if (expiry.kind == 1 && expiry.at <= now_)
                    return;  // expired
                Entry entry{expiry, std::move(lease.servers)};
                auto [kept, first] = parsed.try_emplace(Key(lease.interfaceName, lease.address), entry);
                // Of several for one interface and address, the one that ends last.
                if (!first && kept->second.expiry < expiry)
                    kept->second = std::move(entry);
            });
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
    // A file of one interface's client names no interface in its leases.
    for (const std::string& key : {Key(interfaceName, address), Key("", address)}) {
        auto found = file->find(key);
        if (found != file->end() && (!best || best->expiry < found->second.expiry))
            best = found->second;
    }
}

std::optional<LeaseServers> LeaseIndex::CurrentLease(const std::string& interfaceName,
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
    // After dhclient's files: where NetworkManager runs dhclient, both name
    // the same lease, and of two that end together the first read stands.
    Consider(NetworkManagerDevicesFolder, std::to_string(interfaceIndex), interfaceName, address, best);

    for (const char* folder : DhcpcdFolders) {
        Consider(folder, interfaceName + ".lease", interfaceName, address, best);
        Consider(folder, "dhcpcd-" + interfaceName + ".lease", interfaceName, address, best);
    }

    if (!best)
        return std::nullopt;
    return best->servers;
}

}  // namespace linux_platform

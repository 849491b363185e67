#include "platform/linux/adapters/RecordLayout.h"

#include <algorithm>
#include <cstring>

#include "platform/ShownText.h"
#include "platform/linux/base/Ipv4Text.h"

namespace linux_platform {
namespace {

// Entries of a list beyond its head, which lies in the record.
std::size_t FurtherEntries(std::size_t count)
{
    return count > 1 ? count - 1 : 0;
}

void SetEntry(IP_ADDR_STRING& entry, std::uint32_t address, std::uint32_t mask)
{
    entry.Next = nullptr;
    CopyText(entry.IpAddress.String, sizeof entry.IpAddress.String, DottedIPv4(address));
    CopyText(entry.IpMask.String, sizeof entry.IpMask.String, DottedIPv4(mask));
}

// The list's head lies in the record, zeros where the list is empty; the
// rest go to `spare`, chained in order.
void LayList(IP_ADDR_STRING& head, const std::vector<Ipv4Entry>& entries, IP_ADDR_STRING*& spare)
{
    if (entries.empty()) {
        SetEntry(head, 0, 0);
        return;
    }
    IP_ADDR_STRING* last = &head;
    SetEntry(head, entries[0].address, entries[0].mask);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        IP_ADDR_STRING* entry = spare++;
        SetEntry(*entry, entries[i].address, entries[i].mask);
        last->Next = entry;
        last = entry;
    }
}

// An address alone, its mask left empty (the DHCP and WINS servers).
void SetAddress(IP_ADDR_STRING& entry, std::uint32_t address)
{
    CopyText(entry.IpAddress.String, sizeof entry.IpAddress.String, DottedIPv4(address));
}

// The record's limits are its fields' capacities, applied here alone: the
// hardware address's 8 bytes, two WINS servers, and the texts (CopyText).
void LayRecord(const AdapterView& view, IP_ADAPTER_INFO& record, IP_ADDR_STRING*& spare)
{
    // What is not laid below stays 0: ComboIndex among it.
    std::memset(&record, 0, sizeof record);
    CopyText(record.AdapterName, sizeof record.AdapterName, view.name);
    CopyText(record.Description, sizeof record.Description, view.description);
    record.AddressLength = static_cast<UINT>(std::min(view.hardwareAddress.size(), sizeof record.Address));
    std::copy_n(view.hardwareAddress.begin(), record.AddressLength, record.Address);
    record.Index = view.index;
    record.Type = view.type;
    LayList(record.IpAddressList, view.addresses, spare);
    LayList(record.GatewayList, view.gateways, spare);

    record.DhcpEnabled = view.dhcp.enabled ? TRUE : FALSE;
    if (view.dhcp.server != 0)
        SetAddress(record.DhcpServer, view.dhcp.server);
    record.HaveWins = view.dhcp.wins.empty() ? FALSE : TRUE;
    // The record holds the lease's first two WINS servers; the rest have no place.
    if (view.dhcp.wins.size() > 0)
        SetAddress(record.PrimaryWinsServer, view.dhcp.wins[0]);
    if (view.dhcp.wins.size() > 1)
        SetAddress(record.SecondaryWinsServer, view.dhcp.wins[1]);
}

}  // namespace

std::size_t RequiredSize(const std::vector<Adapter>& adapters)
{
    std::size_t size = adapters.size() * sizeof(IP_ADAPTER_INFO);
    for (const Adapter& adapter : adapters)
        size += (FurtherEntries(adapter.addressList.size()) + FurtherEntries(adapter.gatewayList.size())) *
                sizeof(IP_ADDR_STRING);
    return size;
}

RecordWriter::RecordWriter(IP_ADAPTER_INFO* buffer, std::size_t adapters)
    : buffer_(buffer), count_(adapters), spare_(reinterpret_cast<IP_ADDR_STRING*>(buffer + adapters))
{
}

void RecordWriter::Lay(const AdapterView& view)
{
    IP_ADAPTER_INFO& record = buffer_[laid_];
    LayRecord(view, record, spare_);
    ++laid_;
    record.Next = laid_ < count_ ? &buffer_[laid_] : nullptr;
}

void CopyText(char* field, std::size_t capacity, const std::string& text)
{
    std::size_t length = WholeCharactersWithin(text.data(), text.size(), capacity - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace linux_platform

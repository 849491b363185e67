// Arbitrary rtnetlink dump bytes: the receive reader takes them as one answer
// of a dump (its sequence and port those of the first message), every message
// goes through its record reader, then the snapshot becomes records in a
// buffer of exactly the size asked for.
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/adapters/RecordLayout.h"
#include "platform/linux/kernel/DumpAnswer.h"
#include "platform/linux/kernel/MessageDecoders.h"

using namespace linux_platform;

namespace {

void CheckTerminated(const char* field, std::size_t capacity)
{
    if (strnlen(field, capacity) >= capacity)
        std::abort();
}

void ReadAnyRecord(const nlmsghdr* message, KernelSnapshot& snapshot)
{
    switch (message->nlmsg_type) {
    case RTM_NEWLINK:
        ReadLinkMessage(message, snapshot);
        break;
    case RTM_NEWADDR:
        ReadAddressMessage(message, snapshot);
        break;
    case RTM_NEWROUTE:
        ReadRouteMessage(message, snapshot);
        break;
    case RTM_NEWNEXTHOP:
        ReadNexthopMessage(message, snapshot);
        break;
    }
}

}  // namespace

// Facts made up from the links themselves, so that every field's rule is taken.
class FuzzFacts {
public:
    std::string HardwareName(const Link& link)
    {
        return link.name.size() % 3 == 0 ? link.alias + link.name : std::string();
    }
    std::string DriverName(const Link& link) { return link.name + link.name; }
    bool IsWireless(const Link& link) { return link.name.size() % 2 == 0; }
    std::optional<LeaseServers> CurrentLease(const Link& link, std::uint32_t address)
    {
        if (link.alias.empty())
            return std::nullopt;
        LeaseServers servers{address ^ static_cast<std::uint32_t>(link.alias.size()), {}};
        for (std::size_t i = 0; i < link.alias.size() % 4; ++i)
            servers.wins.push_back(address + static_cast<std::uint32_t>(i));
        return servers;
    }
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Messages as the socket delivers them: aligned in one buffer.
    std::vector<std::uint32_t> words(size / 4 + 1);
    std::memcpy(words.data(), data, size);
    if (size >= sizeof(nlmsghdr)) {
        nlmsghdr first;
        std::memcpy(&first, data, sizeof first);
        KernelSnapshot answer;
        ReadDumpAnswer(words.data(), size, first.nlmsg_seq, first.nlmsg_pid, ReadAnyRecord, answer);
    }

    // The dump reader turns away what is not whole messages.
    if (!WellFramed(words.data(), size))
        return 0;
    const auto* message = reinterpret_cast<const nlmsghdr*>(words.data());
    int remaining = static_cast<int>(size);

    KernelSnapshot snapshot;
    while (mnl_nlmsg_ok(message, remaining)) {
        ReadAnyRecord(message, snapshot);
        message = mnl_nlmsg_next(message, &remaining);
    }

    std::vector<Adapter> adapters = JoinSnapshot(snapshot);
    std::size_t needed = RequiredSize(adapters);
    auto buffer = std::make_unique<unsigned char[]>(needed ? needed : 1);
    FuzzFacts facts;
    RecordWriter records(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), adapters.size());
    for (const Adapter& adapter : adapters)
        records.Lay(ViewOf(adapter, facts));

    const auto* record = adapters.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.get());
    for (; record != nullptr; record = record->Next) {
        CheckTerminated(record->AdapterName, sizeof record->AdapterName);
        CheckTerminated(record->Description, sizeof record->Description);
        CheckTerminated(record->DhcpServer.IpAddress.String, 16);
        CheckTerminated(record->PrimaryWinsServer.IpAddress.String, 16);
        CheckTerminated(record->SecondaryWinsServer.IpAddress.String, 16);
        if (record->AddressLength > 8)
            std::abort();
        for (const IP_ADDR_STRING* list : {&record->IpAddressList, &record->GatewayList})
            for (const IP_ADDR_STRING* e = list; e != nullptr; e = e->Next) {
                CheckTerminated(e->IpAddress.String, 16);
                CheckTerminated(e->IpMask.String, 16);
            }
    }
    return 0;
}

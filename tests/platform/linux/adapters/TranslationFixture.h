// The adapters' translation, from kernel dump messages to the records laid
// into a caller's buffer: a snapshot filled from messages as the kernel
// sends them, the machine's facts as a test sets them, and the records laid
// into a buffer of exactly the size asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/base/Ipv4Text.h"
#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/adapters/RecordLayout.h"
#include "platform/linux/kernel/DumpAnswer.h"
#include "platform/linux/kernel/MessageDecoders.h"
#include "tests/platform/linux/kernel/NetlinkFixtures.h"


namespace adapter_fixtures {

using namespace linux_platform;
using fixtures::AddressMessage;
using fixtures::DefaultRouteMessage;
using fixtures::LinkMessage;
using fixtures::LinkFields;

class Translation : public testing::Test {
protected:
    void Link(const LinkFields& fields) { ReadLinkMessage(LinkMessage(fields).get(), snapshot); }
    void Address(int index, const char* address, unsigned prefix, std::uint32_t valid = 0xFFFFFFFFu)
    {
        ReadAddressMessage(AddressMessage(index, address, prefix, valid).get(), snapshot);
    }
    void Route(int oif, const char* gateway, std::uint32_t metric, std::uint32_t table = RT_TABLE_MAIN)
    {
        ReadRouteMessage(DefaultRouteMessage(oif, gateway, metric, table).get(), snapshot);
    }

    // Lays the records into a buffer of exactly the size asked for.
    const IP_ADAPTER_INFO* Lay()
    {
        adapters = JoinSnapshot(snapshot);
        size = RequiredSize(adapters);
        buffer = std::make_unique<unsigned char[]>(size);
        std::memset(buffer.get(), 0xA5, size);
        RecordWriter records(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), adapters.size());
        for (const Adapter& adapter : adapters)
            records.Lay(ViewOf(adapter, facts));
        return reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.get());
    }

    // Every entry of a list, its head first.
    static std::vector<std::string> Entries(const IP_ADDR_STRING& head, bool masks = false)
    {
        std::vector<std::string> texts;
        for (const IP_ADDR_STRING* e = &head; e != nullptr; e = e->Next)
            texts.push_back(masks ? std::string(e->IpAddress.String) + "/" + e->IpMask.String
                                  : std::string(e->IpAddress.String));
        return texts;
    }

    bool InsideBuffer(const void* p) const
    {
        auto* byte = static_cast<const unsigned char*>(p);
        return byte >= buffer.get() && byte + sizeof(IP_ADDR_STRING) <= buffer.get() + size;
    }

    KernelSnapshot snapshot;
    std::vector<Adapter> adapters;
    std::size_t size = 0;
    std::unique_ptr<unsigned char[]> buffer;
public:
    // The machine's facts, from the maps below; lookups are recorded.
    class TestFacts {
    public:
        explicit TestFacts(Translation& test) : test_(test) {}
        std::string HardwareName(const linux_platform::Link& link)
        {
            test_.hardwareLookups.push_back(link.name);
            auto found = test_.hardwareNames.find(link.name);
            return found == test_.hardwareNames.end() ? std::string() : found->second;
        }
        std::string DriverName(const linux_platform::Link& link)
        {
            test_.driverLookups.push_back(link.name);
            auto found = test_.driverNames.find(link.name);
            if (found != test_.driverNames.end())
                return found->second;
            return std::string("e1000e");
        }
        bool IsWireless(const linux_platform::Link& link) { return link.name == "wlan0"; }
        std::optional<LeaseServers> CurrentLease(const linux_platform::Link& link, std::uint32_t address)
        {
            auto found = test_.currentLeases.find(link.name + " " + DottedIPv4(address));
            if (found == test_.currentLeases.end())
                return std::nullopt;
            // "SERVER [WINS ...]"
            std::istringstream words(found->second);
            std::string word;
            LeaseServers servers;
            words >> word;
            servers.dhcp = fixtures::IPv4(word.c_str());
            while (words >> word)
                servers.wins.push_back(fixtures::IPv4(word.c_str()));
            return servers;
        }

    private:
        Translation& test_;
    };

protected:

    std::vector<std::string> driverLookups;
    TestFacts facts{*this};
    std::vector<std::string> hardwareLookups;
    std::map<std::string, std::string> hardwareNames;  // interface -> hardware name
    std::map<std::string, std::string> driverNames;    // interface -> driver, else e1000e
    // "INTERFACE ADDRESS" -> the servers of the current lease that holds it:
    // its DHCP server, then its WINS servers.
    std::map<std::string, std::string> currentLeases;
};

}  // namespace adapter_fixtures

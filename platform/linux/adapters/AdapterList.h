// Turns a kernel snapshot into adapter records, laid into the caller's
// buffer the way the platform's adapter query lays them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/adapters/KernelSnapshot.h"
#include "platform/linux/leases/DhcpLeases.h"
#include "platform/platform.h"

namespace linux_platform {

struct Adapter {
    const Link* link = nullptr;
    std::vector<const Address*> addresses;     // in the kernel's order, primary first
    // By the rules' order of tables, lowest metric first within a table, a
    // group's members in its order; each gateway once.
    std::vector<DefaultRoute> gateways;
};

// Every link but loopback, in interface-index order, with its addresses and
// the gateways of the default routes of the tables the rules look up.
std::vector<Adapter> JoinSnapshot(const KernelSnapshot& snapshot);

// Bytes needed for the records and their further address entries.
std::size_t RequiredSize(const std::vector<Adapter>& adapters);

// What only the machine itself can tell about one adapter; asked only while laying records.
struct MachineFacts {
    std::function<std::string(const Link&)> hardwareName;  // empty: none known
    std::function<std::string(const Link&)> driverName;
    std::function<bool(const Link&)> isWireless;
    // The servers of the current DHCP lease that holds the address on the
    // link; nothing when no current lease holds it.
    std::function<std::optional<LeaseServers>(const Link&, std::uint32_t address)> currentLease;
};

// Lays the records from the buffer's first byte, further address entries after
// them; the buffer holds at least RequiredSize(adapters) zeroed or not.
void LayRecords(const std::vector<Adapter>& adapters, MachineFacts& facts, IP_ADAPTER_INFO* buffer);

// Copies text into a field of `capacity` bytes, always terminated, cut where
// it must be without splitting a UTF-8 character.
void CopyText(char* field, std::size_t capacity, const std::string& text);

}  // namespace linux_platform

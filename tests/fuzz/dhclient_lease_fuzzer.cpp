/*
 * Feeds arbitrary bytes to the dhclient lease reader as a file and checks each lease.
 */
#include "tests/fuzz/lease_fuzzers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view contents(reinterpret_cast<const char*>(data), size);
    for (const linux_platform::Lease& lease : linux_platform::ReadDhclientLeases(contents))
        CheckLease(lease);
    return 0;
}

// One lease reader against arbitrary file contents.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/leases/DhcpLeases.h"

// 192.0.2.50, the address the seeds lease.
constexpr std::uint32_t FuzzLeasedAddress = 0x320200C0u;

// A server text the report prints must be a short dotted address.
inline void CheckServer(const std::string& server)
{
    if (server.size() > 15 || server.find_first_not_of("0123456789.") != std::string::npos)
        std::abort();
}

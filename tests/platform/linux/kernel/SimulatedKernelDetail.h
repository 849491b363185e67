// What the simulated kernel's files share: the kernel's sizes it keeps, and
// how it spells its world in messages (SimulatedEncoding.cpp) and orders it
// (SimulatedWorld.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/linux/kernel/NetlinkFixtures.h"
#include "tests/platform/linux/kernel/SimulatedKernel.h"

namespace simulation {

using fixtures::Message;

// The kernel's smallest dump answer, and the most it fills one with: between
// them, the largest receive the channel has seen.
inline constexpr std::size_t FirstAnswer = 4096, LargestAnswer = 32 * 1024;
// The port of the neighbour who sends strays.
inline constexpr std::uint32_t Neighbour = 31337;
// A channel's receive buffer (net.core.rmem_default), which bounds its queue.
inline constexpr std::size_t ReceiveBufferBytes = 212992;
// The port the first channel is bound to: the process's id (netlink_autobind
// tries it first), which anyone can guess.
inline constexpr std::uint32_t ProcessPort = 7000;

std::string Dotted(std::uint32_t address);
std::uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d);
std::vector<char> Bytes(const Message& message);

Message EncodeLink(const SimLink& link, std::uint16_t type);
Message EncodeAddress(const SimAddress& address, std::uint16_t type);
Message EncodeRule(const SimRule& rule, std::uint16_t type);
Message EncodeNexthop(const SimNexthop& nexthop, std::uint16_t type);
Message EncodeRoute(const SimRoute& route, std::uint16_t type);

// The kernel's order of the routes.
bool RouteBefore(const SimRoute& a, const SimRoute& b);

}  // namespace simulation

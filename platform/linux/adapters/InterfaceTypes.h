#pragma once

#include <cstdint>

namespace linux_platform {

// The IANA interface type (as the adapter record's Type gives it) of a link's
// hardware type (ARPHRD_*); 1, "other", for any without one of its own.
unsigned InterfaceTypeOf(std::uint16_t hardwareType, bool wireless);

}  // namespace linux_platform

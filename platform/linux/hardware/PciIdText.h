// The PCI ID database as its text file (pci.ids) holds it: a vendor line
// ("1af4  Red Hat, Inc."), then that vendor's devices one tab in
// ("\t1041  Virtio 1.0 network device"), their subsystems two tabs in.
#pragma once

#include <string>
#include <string_view>

namespace linux_platform {

// "VENDOR DEVICE", as lspci prints the two names; empty when the text lacks
// either. Reads only as far as the vendor's own lines.
std::string PciIdName(std::string_view text, unsigned vendor, unsigned device);

}  // namespace linux_platform

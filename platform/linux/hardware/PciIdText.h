// The PCI ID database as its text file (pci.ids) holds it: a vendor line
// ("1af4  Red Hat, Inc."), then that vendor's devices one tab in
// ("\t1041  Virtio 1.0 network device"), their subsystems two tabs in; the
// vendors in ascending order of id, and each vendor's devices too.
#pragma once

#include <string>
#include <string_view>

namespace linux_platform {

// What the file says of one device: its vendor's name and its own, each
// empty when the file lacks it (a device is only looked for under a vendor
// the file has).
struct PciIdNames {
    std::string_view vendor;
    std::string_view device;
};

// Found by a search that relies on the file's order and so reads only a
// few of its pages; where the order does not hold and the search finds
// nothing, by reading the lines in turn.
PciIdNames LookUpPciIds(std::string_view text, unsigned vendor, unsigned device);

}  // namespace linux_platform

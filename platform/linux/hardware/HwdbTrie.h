// udev's compiled hardware database (hwdb.bin, which systemd-hwdb writes and
// lsusb reads through libudev): a trie of modalias patterns whose nodes hold
// properties, little-endian on every machine. The header gives the size of
// each kind of record, so that newer files can grow them.
#pragma once

#include <string>
#include <string_view>

namespace linux_platform {

struct HwdbNames {
    std::string vendor;  // ID_VENDOR_FROM_DATABASE, empty where none matches
    std::string model;   // ID_MODEL_FROM_DATABASE, the same
    // Why the file names nothing at all, where it cannot be read as a
    // database (a file being written, cut, or not one): for the line that
    // says so.
    const char* unreadable = nullptr;
};

// The names the database gives a modalias ("pci:v00001AF4d00001041"), found
// as udev finds them: every pattern that matches counts, and of two that set
// one property, the one from the later file and line wins. A file that is not
// such a database, or whose records lead outside it, names nothing, and
// says why (`unreadable`).
HwdbNames LookUpHwdb(std::string_view file, const std::string& modalias);

}  // namespace linux_platform

// The PCI ID database file, mapped into memory at its first use and read
// only as far as each lookup needs: a search for the vendor's line, then that
// vendor's lines, rather than the whole file loaded and hashed.
#pragma once

#include <string>
#include <vector>

namespace linux_platform {

class PciIdFile {
public:
    // The first of `paths` that can be read is the database.
    explicit PciIdFile(std::vector<std::string> paths);
    ~PciIdFile();
    PciIdFile(const PciIdFile&) = delete;
    PciIdFile& operator=(const PciIdFile&) = delete;

    // "VENDOR DEVICE"; empty when there is no database or it lacks either.
    std::string Name(unsigned vendor, unsigned device);

    // Where Debian (pciutils' own folder) and others install the file.
    static std::vector<std::string> StandardPaths();

private:
    bool Map();

    std::vector<std::string> paths_;
    bool tried_ = false;
    const char* text_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace linux_platform

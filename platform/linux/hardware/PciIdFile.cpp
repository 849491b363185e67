#include "platform/linux/hardware/PciIdFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/hardware/PciIdText.h"

namespace linux_platform {

PciIdFile::PciIdFile(std::vector<std::string> paths) : paths_(std::move(paths)) {}

PciIdFile::~PciIdFile()
{
    if (text_ != nullptr)
        ::munmap(const_cast<char*>(text_), size_);
}

std::vector<std::string> PciIdFile::StandardPaths()
{
    return {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
}

bool PciIdFile::Map()
{
    if (tried_)
        return text_ != nullptr;
    tried_ = true;
    for (const std::string& path : paths_) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat status {};
        void* mapped = MAP_FAILED;
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
            mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped != MAP_FAILED) {
            text_ = static_cast<const char*>(mapped);
            size_ = static_cast<std::size_t>(status.st_size);
            return true;
        }
    }
    return false;
}

PciIdNames PciIdFile::Names(unsigned vendor, unsigned device)
{
    if (!Map())
        return {};
    return LookUpPciIds(std::string_view(text_, size_), vendor, device);
}

}  // namespace linux_platform

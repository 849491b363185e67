#include "platform/linux/base/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/base/FailureReport.h"

namespace linux_platform {

MappedFile::~MappedFile()
{
    Unmap();
}

void MappedFile::Unmap()
{
    if (data_ != nullptr)
        ::munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

bool MappedFile::Map(const std::string& path)
{
    Unmap();
    int fd = OpenToRead(path);
    if (fd < 0)
        return false;
    struct stat status {};
    void* mapped = MAP_FAILED;
    int error = EINVAL;  // not a file with contents to map
    if (::fstat(fd, &status) != 0) {
        error = errno;
        ReportReadFailure("stat", path, error);
    } else if (S_ISREG(status.st_mode) && status.st_size > 0) {
        mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        error = errno;
        if (mapped == MAP_FAILED)
            ReportReadFailure("mmap", path, error);
    }
    ::close(fd);
    if (mapped == MAP_FAILED) {
        errno = error;
        return false;
    }
    // A lookup reads a few scattered pages: the kernel brings in about those,
    // not the readahead around each fault, which on a first run after boot
    // would read most of the file from the disk.
    ::madvise(mapped, static_cast<std::size_t>(status.st_size), MADV_RANDOM);
    data_ = static_cast<const char*>(mapped);
    size_ = static_cast<std::size_t>(status.st_size);
    return true;
}

void AskAhead(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // madvise takes whole pages.
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(bytes.data()) & ~(page - 1);
    std::uintptr_t end = reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size();
    // Memory not mapped from a file (a test's text) says EBADF: nothing to read.
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_WILLNEED);
}

}  // namespace linux_platform

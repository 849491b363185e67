#include "platform/linux/base/PagedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/base/FailureReport.h"
#include "platform/linux/base/Interrupted.h"
#include "platform/linux/base/OpenToRead.h"

namespace linux_platform {
namespace {

// The unit a file is read in: a page of memory on most machines, and the
// pages of the page cache; a lookup is right whatever it is.
constexpr std::size_t PageSize = 4096;

}  // namespace

PagedFile::~PagedFile()
{
    Close();
}

void PagedFile::Close()
{
    if (memory_ != nullptr)
        ::munmap(memory_, mapped_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    memory_ = nullptr;
    mapped_ = size_ = 0;
    read_.clear();
    failed_ = 0;
}

bool PagedFile::Open(const std::string& path, std::uint64_t largest)
{
    Close();
    int fd = OpenToRead(path);
    if (fd < 0)
        return false;
    struct stat status {};
    int error = EINVAL;  // not a file with contents to read
    if (RetryInterrupted([&] { return ::fstat(fd, &status); }) != 0) {
        error = errno;
        ReportReadFailure("stat", path, error);
    } else if (S_ISREG(status.st_mode) && (static_cast<std::uintmax_t>(status.st_size) > largest ||
                                           static_cast<std::uintmax_t>(status.st_size) > SIZE_MAX - PageSize)) {
        error = EFBIG;
    } else if (S_ISREG(status.st_mode) && status.st_size > 0) {
        std::size_t size = static_cast<std::size_t>(status.st_size);
        std::size_t mapped = (size + PageSize - 1) / PageSize * PageSize;
        // Memory of the file's size that holds nothing until a page is read
        // into it: only the pages a lookup reads take any.
        void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                              -1, 0);
        if (memory != MAP_FAILED) {
            // A lookup reads a few scattered pages: the kernel brings in
            // about those, not a readahead around each, which on a first run
            // after boot would read most of the file from the disk.
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
            fd_ = fd;
            size_ = size;
            memory_ = static_cast<char*>(memory);
            mapped_ = mapped;
            read_.assign(mapped / PageSize, false);
            device_ = status.st_dev;
            inode_ = status.st_ino;
            changed_ = status.st_ctim;
            return true;
        }
        error = errno;
        ReportFailure("allocate for a database", error);
    }
    ::close(fd);
    errno = error;
    return false;
}

void PagedFile::Read(std::size_t firstPage, std::size_t pages)
{
    std::size_t at = firstPage * PageSize;
    std::size_t wanted = std::min(pages * PageSize, size_ - at);
    std::size_t got = 0;
    while (got < wanted) {
        ssize_t n = RetryInterrupted(
            [&] { return ::pread(fd_, memory_ + at + got, wanted - got, static_cast<off_t>(at + got)); });
        if (n <= 0) {
            if (failed_ == 0)
                failed_ = n < 0 ? errno : ENODATA;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // A page that failed is not asked again: it reads as zeros.
    std::fill(read_.begin() + static_cast<std::ptrdiff_t>(firstPage),
              read_.begin() + static_cast<std::ptrdiff_t>(firstPage + pages), true);
}

std::string_view PagedFile::Bytes(std::size_t at, std::size_t length)
{
    if (at >= size_)
        return {};
    length = std::min(length, size_ - at);
    if (length == 0)
        return {};
    std::size_t first = at / PageSize, last = (at + length - 1) / PageSize;
    for (std::size_t page = first; page <= last;) {
        if (read_[page]) {
            ++page;
            continue;
        }
        std::size_t run = page;
        while (run <= last && !read_[run])
            ++run;
        Read(page, run - page);
        page = run;
    }
    return {memory_ + at, length};
}

bool PagedFile::Whole(const std::string& path) const
{
    struct stat status {};
    if (RetryInterrupted([&] { return ::stat(path.c_str(), &status); }) != 0)
        return true;  // gone or replaced: the open file is the old one, whole
    return status.st_dev != device_ || status.st_ino != inode_ || static_cast<std::size_t>(status.st_size) >= size_;
}

bool PagedFile::Changed(const std::string& path) const
{
    struct stat status {};
    if (RetryInterrupted([&] { return ::stat(path.c_str(), &status); }) != 0)
        return false;
    return status.st_dev == device_ && status.st_ino == inode_ &&
           (static_cast<std::uintmax_t>(status.st_size) != size_ || status.st_ctim.tv_sec != changed_.tv_sec ||
            status.st_ctim.tv_nsec != changed_.tv_nsec);
}

std::size_t PagedBytes::Find(char c, std::size_t at, std::size_t length) const
{
    if (at >= size_)
        return std::string_view::npos;
    std::size_t end = at + std::min(length, size_ - at);
    while (at < end) {
        // To the end of the page at `at`, so that no page past the answer is read.
        std::size_t piece = std::min(end - at, PageSize - at % PageSize);
        std::string_view bytes = View(at, piece);
        if (const void* found = std::memchr(bytes.data(), c, bytes.size()))
            return at + static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        at += piece;
    }
    return std::string_view::npos;
}

}  // namespace linux_platform

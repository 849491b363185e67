// A database file read page by page as its lookups ask for its bytes: each
// page read with pread the first time a lookup touches it, into memory of
// the file's own that holds the bytes at their offsets, so that a lookup
// reads a few pages of the file and the memory holds only those. A read
// that fails, or comes short because the file was cut while it was read, is
// an ordinary failure where it happens: the bytes it could not give read as
// zeros, which no lookup takes for a name, and Failed() says why.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linux_platform {

class PagedFile {
public:
    PagedFile() = default;
    ~PagedFile();
    PagedFile(const PagedFile&) = delete;
    PagedFile& operator=(const PagedFile&) = delete;

    // Opens the regular file at `path` in place of what was open; false,
    // with errno saying why, where it cannot (ENOENT where it is absent,
    // EFBIG where it is larger than `largest` bytes or than this machine's
    // addresses can hold: then nothing of it is read).
    bool Open(const std::string& path, std::uint64_t largest);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    std::size_t size() const { return size_; }

    // The bytes [at, at + length) of the file, cut at its end, read now
    // where they have not been: each run of pages not yet read in one read.
    std::string_view Bytes(std::size_t at, std::size_t length);

    // The errno of the first read that failed since the file was opened
    // (EIO, say), ENODATA where one came short; 0 where none did.
    int Failed() const { return failed_; }

    // Whether the file at `path` is still the one opened, at the size it
    // was opened at or larger. A file put in its place (by rename, as dpkg
    // does) leaves the open one whole: that counts as whole.
    bool Whole(const std::string& path) const;

    // Whether the file at `path` is still the one opened but no longer as
    // it was (written since it was opened: another size, another time of change).
    bool Changed(const std::string& path) const;

private:
    void Read(std::size_t firstPage, std::size_t pages);

    int fd_ = -1;
    std::size_t size_ = 0;
    char* memory_ = nullptr;
    std::size_t mapped_ = 0;      // the memory's size, whole pages
    std::vector<bool> read_;      // of each page, whether it was read
    int failed_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    timespec changed_{};
};

// The bytes a lookup reads: a file's, page by page as they are touched, or
// bytes already in memory (a test's).
class PagedBytes {
public:
    // Any text in memory reads as one.
    PagedBytes(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}  // NOLINT(google-explicit-constructor)
    PagedBytes(const std::string& bytes) : PagedBytes(std::string_view(bytes)) {}  // NOLINT(google-explicit-constructor)
    explicit PagedBytes(PagedFile& file) : file_(&file), size_(file.size()) {}

    std::size_t size() const { return size_; }
    char operator[](std::size_t at) const { return View(at, 1)[0]; }
    // The bytes [at, at + length), cut at the end; one read for all of them.
    std::string_view View(std::size_t at, std::size_t length) const
    {
        return file_ != nullptr ? file_->Bytes(at, length) : bytes_.substr(std::min(at, size_), length);
    }
    // Where `c` first is in [at, at + length), cut at the end, reading a page
    // at a time; npos where it is not.
    std::size_t Find(char c, std::size_t at, std::size_t length) const;

private:
    std::string_view bytes_;
    PagedFile* file_ = nullptr;
    std::size_t size_;
};

}  // namespace linux_platform

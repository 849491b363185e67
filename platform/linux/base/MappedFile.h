// A whole file mapped read-only into memory, unmapped when this ends: the
// hardware databases are read a few pages a lookup, never loaded whole, and
// the kernel is told so (random access: no readahead around a fault).
//
// A mapped file that is cut while it is mapped (rewritten in place, a `cp`
// over it) or whose page cannot be read from the disk would kill the run
// with SIGBUS at the first touch of such a page. Here such a fault is
// caught: the page reads as zeros from then on, and Faulted() says so, so
// that the lookup that met it is thrown away and the file said cut.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace linux_platform {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the regular file at `path` in place of what was mapped; false,
    // with errno saying why, where it cannot (ENOENT where it is absent,
    // EFBIG where it is larger than `largest` bytes: then it is not mapped,
    // nor is a size that this machine's addresses cannot hold).
    bool Map(const std::string& path, std::uint64_t largest);
    void Unmap();

    bool Mapped() const { return data_ != nullptr; }
    std::string_view Contents() const { return {data_, size_}; }

    // Whether a page of the mapping could not be read since it was mapped
    // (past the file's new end, or from the disk).
    bool Faulted() const;

    // Whether the file at `path` is still the one mapped, at the size it was
    // mapped at or larger: a cut within the last page faults nowhere, the
    // bytes past the new end reading as zeros. A file put in its place (by
    // rename, as dpkg does) leaves the mapping whole: that counts as whole.
    bool Whole(const std::string& path) const;

    // Whether the file at `path` is still the one mapped but no longer as it
    // was (written since it was mapped: another size, another time of change).
    bool Changed(const std::string& path) const;

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    timespec changed_{};
    int slot_ = -1;  // where its fault is kept
};

// The pages that hold `bytes`, where they are mapped from a file, read in now
// as one request rather than at each first touch, page by page.
void AskAhead(std::string_view bytes);

}  // namespace linux_platform

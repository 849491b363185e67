// A whole file mapped read-only into memory, unmapped when this ends: the
// hardware databases are read a few pages a lookup, never loaded whole, and
// the kernel is told so (random access: no readahead around a fault).
#pragma once

#include <cstddef>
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
    // with errno saying why, where it cannot (ENOENT where it is absent).
    bool Map(const std::string& path);

    bool Mapped() const { return data_ != nullptr; }
    std::string_view Contents() const { return {data_, size_}; }

private:
    void Unmap();

    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The pages that hold `bytes`, where they are mapped from a file, read in now
// as one request rather than at each first touch, page by page.
void AskAhead(std::string_view bytes);

}  // namespace linux_platform

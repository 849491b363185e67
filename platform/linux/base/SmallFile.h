// Reading a small file whole: lease files, sysfs attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace linux_platform {

struct SmallFile {
    std::string contents;
    std::int64_t modified = 0;  // seconds since the epoch
};

// A file's contents and modification time, up to a bound no such file comes
// near; nothing when it is missing, unreadable or not a regular file.
std::optional<SmallFile> ReadSmallFile(const std::string& path);

}  // namespace linux_platform

// A database file the report looks names up in (pci.ids, udev's hwdb.bin):
// the first of its paths that exists, mapped at the first lookup and read a
// few pages a lookup. A file that is there but cannot be read is not passed
// over for an older one, as udev and pciutils do not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/base/MappedFile.h"

namespace linux_platform {

class DatabaseFile {
public:
    // A file larger than `largest` bytes is no such database: it is said,
    // and not read.
    DatabaseFile(std::vector<std::string> paths, std::uint64_t largest) : paths_(std::move(paths)), largest_(largest)
    {
    }
    DatabaseFile(const DatabaseFile&) = delete;
    DatabaseFile& operator=(const DatabaseFile&) = delete;

    // What `lookup` finds in the file's contents; it returns values of its
    // own, never views into the file. Nothing (a value-initialized Answer)
    // where there is no database, or where the file was cut, changed or
    // failed to read during the lookup: that is said once on standard error,
    // and the file is not read again in this run.
    template <typename Lookup>
    auto Read(Lookup lookup) -> decltype(lookup(std::string_view()))
    {
        using Answer = decltype(lookup(std::string_view()));
        if (!Map())
            return Answer{};
        Answer answer = lookup(file_.Contents());
        bool whole = file_.Whole(path_);
        if (file_.Faulted() || !whole) {
            Damaged(whole);
            return Answer{};
        }
        if (file_.Changed(path_)) {
            Refuse("the file changed while it was read");
            return Answer{};
        }
        return answer;
    }

    // Says why the file cannot be read as the database (`reason`), once,
    // and reads it no more in this run.
    void Refuse(const char* reason);

private:
    bool Map();
    // Says what befell the file (cut, where it is no longer `whole`; else a
    // page the disk could not read), and unmaps it for good.
    void Damaged(bool whole);

    std::vector<std::string> paths_;
    std::uint64_t largest_;
    std::string path_;  // the one mapped
    bool tried_ = false;
    MappedFile file_;
};

}  // namespace linux_platform

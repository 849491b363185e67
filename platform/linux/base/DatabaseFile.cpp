#include "platform/linux/base/DatabaseFile.h"

#include <cerrno>
#include <cstring>

#include "platform/linux/base/FailureReport.h"

namespace linux_platform {

bool DatabaseFile::Map()
{
    if (tried_)
        return file_.Mapped();
    tried_ = true;
    for (const std::string& path : paths_) {
        if (file_.Map(path, largest_)) {
            path_ = path;
            return true;
        }
        int error = errno;
        if (error == EFBIG) {
            path_ = path;
            Refuse("larger than any such database");
        }
        if (error != ENOENT)
            return false;
    }
    return false;
}

void DatabaseFile::Refuse(const char* reason)
{
    std::string what = "read " + path_;
    ReportFailureReason(what.c_str(), reason);
    file_.Unmap();
}

void DatabaseFile::Damaged(bool whole)
{
    // The kernel tells a read past the end and a failed read alike
    // (BUS_ADRERR): the file's size tells them apart.
    std::string what = "read " + path_;
    if (!whole)
        ReportFailureReason(what.c_str(), "the file was cut while it was read");
    else
        ReportFailure(what.c_str(), EIO);
    file_.Unmap();
}

}  // namespace linux_platform

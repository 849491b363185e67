#include "platform/linux/base/DatabaseFile.h"

#include <cerrno>
#include <cstring>

#include "platform/linux/base/FailureReport.h"

namespace linux_platform {

bool DatabaseFile::Open()
{
    if (tried_)
        return file_.IsOpen();
    tried_ = true;
    for (const std::string& path : paths_) {
        if (file_.Open(path, largest_)) {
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
    file_.Close();
}

void DatabaseFile::Damaged(bool whole)
{
    std::string what = "read " + path_;
    int failed = file_.Failed();
    if (!whole || failed == ENODATA)
        ReportFailureReason(what.c_str(), "the file was cut while it was read");
    else
        ReportFailure(what.c_str(), failed);
    file_.Close();
}

}  // namespace linux_platform

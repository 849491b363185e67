/*
 * Turns a failed call into one line on standard error. ReportReadFailure drops the ordinary errors
 * and hands the rest to ReportFailure, which words the errno for ReportFailureReason; there the
 * line is built and passed to the FailureLines in Process(). That shared store compares whole
 * lines, so the same call failing for another reason is still written.
 */
#include "platform/linux/base/FailureReport.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/ProcessState.h"
#include "platform/linux/base/Interrupted.h"
#include "platform/ShownText.h"

namespace linux_platform {

void FailureLines::SayOnce(const char* line, std::size_t size)
{
    // Held from the search through the write, so two threads with the same line cannot both miss
    // it.
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < count_; ++i)
        if (std::strcmp(lines_[i], line) == 0)
            return;
    // The terminator is copied too, as strcmp above needs it.
    if (count_ < Capacity && size < LineCapacity)
        std::memcpy(lines_[count_++], line, size + 1);
    int saved = errno;
    RetryInterrupted([&] { return ::write(STDERR_FILENO, line, size); });
    errno = saved;
}

void ReportFailureReason(const char* what, const char* reason)
{
    char line[FailureLines::LineCapacity];
    // A path or a call may name a link, whose name is anyone's choice.
    char shown[160];
    ShowText(what, std::strlen(what), shown, sizeof shown);
    int length = std::snprintf(line, sizeof line, "listadapters: %s: %s\n", shown, reason);
    if (length <= 0)
        return;
    // snprintf returns the uncut length: for 300, the 256-byte buffer holds 255 characters.
    std::size_t size =
        static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1;
    Process().failures.SayOnce(line, size);
}

void ReportFailure(const char* what, int error)
{
    char reason[128];
    // The returned pointer is used because GNU strerror_r may leave the buffer untouched.
    ReportFailureReason(what, strerror_r(error, reason, sizeof reason));
}

void ReportReadFailure(const char* call, const std::string& path, int error)
{
    if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM)
        return;
    char what[160];
    std::snprintf(what, sizeof what, "%s %s", call, path.c_str());
    ReportFailure(what, error);
}

}  // namespace linux_platform

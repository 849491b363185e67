#include "platform/linux/base/FailureReport.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/linux/base/Interrupted.h"
#include "platform/ShownText.h"

namespace linux_platform {
namespace {

constexpr std::size_t LineCapacity = 256;

// The lines written in this run, in fixed storage: memory may be what ran
// out. Past its capacity a line is written again rather than lost.
struct WrittenLines {
    static constexpr std::size_t Capacity = 32;
    char lines[Capacity][LineCapacity];
    std::size_t count = 0;

    bool Holds(const char* line) const
    {
        for (std::size_t i = 0; i < count; ++i)
            if (std::strcmp(lines[i], line) == 0)
                return true;
        return false;
    }

    void Add(const char* line, std::size_t size)
    {
        if (count == Capacity)
            return;
        std::memcpy(lines[count], line, size + 1);
        ++count;
    }
};

WrittenLines& Written()
{
    static WrittenLines written;
    return written;
}

}  // namespace

void ReportFailureReason(const char* what, const char* reason)
{
    char line[LineCapacity];
    // A path or a call may name a link, whose name is anyone's choice.
    char shown[160];
    ShowText(what, std::strlen(what), shown, sizeof shown);
    int length = std::snprintf(line, sizeof line, "listadapters: %s: %s\n", shown, reason);
    if (length <= 0)
        return;
    std::size_t size =
        static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1;
    WrittenLines& written = Written();
    // Two threads may query at once; the lock takes no memory.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (written.Holds(line))
        return;
    written.Add(line, size);
    int saved = errno;
    // Written whole with one write.
    RetryInterrupted([&] { return ::write(STDERR_FILENO, line, size); });
    errno = saved;
}

void ReportFailure(const char* what, int error)
{
    char reason[128];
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

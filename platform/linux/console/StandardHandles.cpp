#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/base/FailureReport.h"
#include "platform/linux/console/StandardHandles.h"

namespace linux_platform {
namespace {

// A handle is the address of one of these.
struct StandardHandle {
    int descriptor;
};

StandardHandle StandardInput{STDIN_FILENO};
StandardHandle StandardOutput{STDOUT_FILENO};

// Whether the last direct write to standard output wrote none of its bytes.
bool directOutputLost = false;

// Standard output's one writer, for the formatted and the direct output. The
// first write that fails for good says why on standard error, once a run,
// so that a report cut short on a full disk or a failing device does not
// pass for a whole one; a reader that has gone away (a closed pipe) is left
// unsaid, as every program in a pipeline leaves it.
bool WriteStandardOutput(const char* bytes, std::size_t count, std::size_t& written)
{
    if (WriteAll(STDOUT_FILENO, bytes, count, written))
        return true;
    static bool told = false;
    if (!told && errno != EPIPE) {
        told = true;
        ReportFailure("standard output", errno);
    }
    return false;
}

// How formatted output reaches descriptor 1.
ssize_t WriteFormattedOutput(void*, const char* bytes, std::size_t count)
{
    std::size_t written = 0;
    bool ok = WriteStandardOutput(bytes, count, written);
    return ok || written > 0 ? static_cast<ssize_t>(written) : -1;
}

// Each standard descriptor left closed is opened on /dev/null, so that no
// file the run opens takes its number. A closed standard output takes the
// whole report: that is said, as output lost any other way is.
void OpenClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is this one: the ones below are open.
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            close(opened);
        if (fd == STDOUT_FILENO)
            ReportFailure("standard output", EBADF);
    }
}

void SendFormattedOutputThroughWriteAll()
{
    cookie_io_functions_t functions{nullptr, WriteFormattedOutput, nullptr, nullptr};
    std::FILE* output = fopencookie(nullptr, "w", functions);
    if (output == nullptr)
        return;
    // By line at a terminal, as the C library buffers its own standard
    // output; elsewhere in writes as large as a pipe takes at once, a few a
    // report rather than one per 8 KiB.
    static char buffer[64 * 1024];
    if (isatty(STDOUT_FILENO))
        std::setvbuf(output, nullptr, _IOLBF, BUFSIZ);
    else
        std::setvbuf(output, buffer, _IOFBF, sizeof buffer);
    // The program writes its report from one thread: no lock a call.
    __fsetlocking(output, FSETLOCKING_BYCALLER);
    stdout = output;
}

}  // namespace

void PrepareStandardHandles()
{
    OpenClosedStandardDescriptors();
    SendFormattedOutputThroughWriteAll();
}

bool WriteAll(int fd, const char* bytes, std::size_t count, std::size_t& written)
{
    written = 0;
    while (written < count) {
        ssize_t n = ::write(fd, bytes + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait until it takes more. Its mode
            // belongs to the open file, which others share, so it stays.
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                return false;
        } else {
            return false;  // a closed pipe (SIGPIPE is ignored), a full disk, ...
        }
    }
    return true;
}

bool DirectOutputLost()
{
    return directOutputLost;
}

int DescriptorOf(HANDLE handle)
{
    return handle == nullptr ? -1 : static_cast<StandardHandle*>(handle)->descriptor;
}

}  // namespace linux_platform

// The platform's calls, over the helpers above.
using namespace linux_platform;

extern "C" HANDLE GetStdHandle(DWORD nStdHandle)
{
    switch (nStdHandle) {
    case STD_INPUT_HANDLE:
        return &StandardInput;
    case STD_OUTPUT_HANDLE:
        return &StandardOutput;
    default:
        return nullptr;
    }
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED)
{
    int fd = DescriptorOf(hFile);
    const char* bytes = static_cast<const char*>(lpBuffer);
    std::size_t written = 0;
    bool ok;
    if (fd == STDOUT_FILENO) {
        ok = WriteStandardOutput(bytes, nNumberOfBytesToWrite, written);
        directOutputLost = !ok && written == 0;
    } else {
        ok = fd >= 0 && WriteAll(fd, bytes, nNumberOfBytesToWrite, written);
    }
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = static_cast<DWORD>(written);
    return ok ? TRUE : FALSE;
}

/*
 * Maps the platform's standard handles onto the process's file descriptors. GetStdHandle gives out
 * the address of a static object and DescriptorOf casts it back unchecked, so a handle must be
 * null or come from here. WriteFile finds its descriptor that way and loops until the bytes are
 * written or an error stops it.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/StandardHandles.h"

namespace {

// A handle is the address of one of these.
struct StandardHandle {
    int descriptor;
};

StandardHandle StandardInput{STDIN_FILENO};
StandardHandle StandardOutput{STDOUT_FILENO};
StandardHandle StandardError{STDERR_FILENO};

constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

}  // namespace

int DescriptorOf(HANDLE handle)
{
    return handle == nullptr ? -1 : static_cast<StandardHandle*>(handle)->descriptor;
}

extern "C" HANDLE GetStdHandle(DWORD nStdHandle)
{
    switch (nStdHandle) {
    case STD_INPUT_HANDLE:
        return &StandardInput;
    case STD_OUTPUT_HANDLE:
        return &StandardOutput;
    case STD_ERROR_HANDLE:
        return &StandardError;
    default:
        return nullptr;
    }
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED)
{
    int fd = DescriptorOf(hFile);
    const char* bytes = static_cast<const char*>(lpBuffer);
    DWORD written = 0;
    BOOL ok = fd >= 0;
    while (ok && written < nNumberOfBytesToWrite) {
        // One call may take only part: if 60 of 100 bytes go out, the next pass sends the
        // remaining 40 from offset 60.
        ssize_t n = ::write(fd, bytes + written, nNumberOfBytesToWrite - written);
        if (n > 0) {
            written += static_cast<DWORD>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // A non-blocking descriptor: wait until it takes more.
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, -1);
        } else {
            ok = FALSE;  // a closed pipe (SIGPIPE is ignored), a full disk, ...
        }
    }
    // Stored on failure too, so the caller can tell how much went out before the error.
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = written;
    return ok;
}

// The console keyboard: pending input discarded, then one key at a time,
// unechoed and without waiting for Enter.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/console/KeyWaitTerminal.h"
#include "platform/linux/console/StandardHandles.h"

using namespace linux_platform;

namespace {

// The bytes of one key press (an arrow key's escape sequence, a UTF-8
// character) come together; after an escape, the rest may lag a little.
constexpr int EscapeSequenceWaitMs = 30;

// Whether a read would not wait: a byte is there, or the terminal has gone
// away (hung up, in error, closed), when the read ends at once too.
bool ReadyToRead(int fd, int timeoutMs)
{
    pollfd ready{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&ready, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

int ReadByte(int fd)
{
    unsigned char byte;
    ssize_t n;
    do {
        n = ::read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? byte : -1;
}

// The key wait's terminal, else standard input (where no wait is on, no key
// can come, and nothing waits).
int KeyboardDescriptor()
{
    int terminal = KeyWaitTerminal::Instance().Descriptor();
    return terminal >= 0 ? terminal : STDIN_FILENO;
}

}  // namespace

// Fails where no key can come (no terminal, or one that refuses key mode),
// and where the prompt just written reached no one: no one should wait at a
// prompt they cannot see.
extern "C" BOOL FlushConsoleInputBuffer(HANDLE hConsoleInput)
{
    int fd = DescriptorOf(hConsoleInput);
    if (fd < 0 || DirectOutputLost() || !KeyWaitTerminal::Instance().Enter(fd))
        return FALSE;
    tcflush(fd, TCIFLUSH);
    return TRUE;
}

// Reports whether a key press is waiting, taking nothing away. A terminal
// needs no starting, so this is only a look.
extern "C" BOOL PeekConsoleInputA(HANDLE hConsoleInput, PINPUT_RECORD lpBuffer, DWORD nLength,
                                  LPDWORD lpNumberOfEventsRead)
{
    int fd = DescriptorOf(hConsoleInput);
    if (fd < 0 || !isatty(fd))
        return FALSE;
    DWORD events = nLength > 0 && lpBuffer != nullptr && ReadyToRead(fd, 0) ? 1 : 0;
    if (events)
        *lpBuffer = INPUT_RECORD{KEY_EVENT, {}};
    if (lpNumberOfEventsRead != nullptr)
        *lpNumberOfEventsRead = events;
    return TRUE;
}

extern "C" int _kbhit(void)
{
    return ReadyToRead(KeyboardDescriptor(), 0) ? 1 : 0;
}

extern "C" int _getch(void)
{
    int fd = KeyboardDescriptor();
    int key = ReadByte(fd);
    // Leave nothing of this key press behind for whoever reads the terminal next.
    int wait = key == 0x1B ? EscapeSequenceWaitMs : 0;
    while (ReadyToRead(fd, wait) && ReadByte(fd) >= 0) {
    }
    if (isatty(fd))
        tcflush(fd, TCIFLUSH);
    return key;
}

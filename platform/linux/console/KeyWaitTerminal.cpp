#include "platform/linux/console/KeyWaitTerminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace linux_platform {
namespace {

// Made before main; no handler is installed until it is entered.
KeyWaitTerminal keyWaitTerminal;

// Every signal whose default action ends the process (the real-time ones
// too, below): each of them puts the terminal back first. SIGKILL cannot be
// caught; a stop (SIGTSTP) and a continue (SIGCONT) are handled on their own.
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                                 SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
                                 SIGVTALRM, SIGPROF, SIGIO, SIGSYS, SIGPWR, SIGSTKFLT};

// Delivers the signal with its default action: unblocked at once, since the
// handler that raises it runs with it blocked.
void RaiseDefault(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
}

void OnEndingSignal(int signal)
{
    KeyWaitTerminal::Instance().PutBack();
    RaiseDefault(signal);
}

void Install(int signal, void (*handler)(int));

void OnStop(int)
{
    KeyWaitTerminal::Instance().PutBack();
    RaiseDefault(SIGTSTP);
    // Continued: key mode comes back with SIGCONT, where the job is in the foreground.
    Install(SIGTSTP, OnStop);
}

// A job continued: key mode again where it is wanted (ResumeKeyMode).
void OnContinue(int)
{
    KeyWaitTerminal::Instance().ResumeKeyMode();
}

// Whether the signal was ignored when the program started, as nohup leaves
// SIGHUP, or as the program itself leaves SIGPIPE: it stays ignored.
bool Ignored(int signal)
{
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void InstallUnlessIgnored(int signal, void (*handler)(int))
{
    if (!Ignored(signal))
        Install(signal, handler);
}

void Install(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

KeyWaitTerminal& KeyWaitTerminal::Instance()
{
    return keyWaitTerminal;
}

// Whether the process is the terminal's foreground job: only then are the
// terminal's settings its own to change. A job in the background that
// changed them would write over the shell's (or, with SIGTTOU's default,
// stop, as a signal handler never may).
bool KeyWaitTerminal::InForeground() const
{
    return tcgetpgrp(fd_) == getpgrp();
}

// tcsetattr with SIGTTOU held back: a process that is no longer in the
// foreground fails or goes on, it never stops here.
bool KeyWaitTerminal::SetSettings(const termios& settings) const
{
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    int result;
    do {
        result = tcsetattr(fd_, TCSANOW, &settings);
    } while (result != 0 && errno == EINTR);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return result == 0;
}

// One key at a time, unechoed, without waiting for Enter.
termios KeyWaitTerminal::KeySettings() const
{
    termios keys = original_;
    keys.c_lflag &= ~(ICANON | ECHO | ECHONL);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    return keys;
}

// The terminal's settings put back, where the key mode's are still on it
// and the process is in the foreground: after a stop they were put back
// already, and the shell's own are on it now.
void KeyWaitTerminal::PutBack()
{
    int saved_errno = errno;
    if (saved_ && ours_ && InForeground() && SetSettings(original_))
        ours_ = 0;
    errno = saved_errno;
}

// A job continued, by fg, bg, kill %1 or kill -CONT: key mode again where
// the wait is on and the job is the foreground one. A job left in the
// background (bg, or kill %1 continuing it to end) leaves the shell's
// settings alone; fg continues it again.
void KeyWaitTerminal::ResumeKeyMode()
{
    int saved_errno = errno;
    if (wanted_ && InForeground() && SetSettings(KeySettings()))
        ours_ = 1;
    errno = saved_errno;
}

void KeyWaitTerminal::InstallSignalHandlers()
{
    for (int signal : EndingSignals)
        InstallUnlessIgnored(signal, OnEndingSignal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        InstallUnlessIgnored(signal, OnEndingSignal);
    InstallUnlessIgnored(SIGTSTP, OnStop);
    Install(SIGCONT, OnContinue);
    std::atexit([] { KeyWaitTerminal::Instance().Restore(); });
}

bool KeyWaitTerminal::Enter(int fd)
{
    if (!isatty(fd))
        return false;
    if (!saved_) {
        if (tcgetattr(fd, &original_) != 0)
            return false;
        fd_ = fd;
        saved_ = 1;
        InstallSignalHandlers();
    }
    // A terminal that refuses (an orphaned job in the background gets EIO)
    // cannot give one key press: no key can come.
    wanted_ = 1;
    if (ours_ && InForeground())
        return true;
    // In the background this stops the job (SIGTTOU), as job control has it,
    // until fg brings it to the foreground.
    termios keys = KeySettings();
    int result;
    do {
        result = tcsetattr(fd, TCSANOW, &keys);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        wanted_ = 0;
        return false;
    }
    ours_ = 1;
    return true;
}

void KeyWaitTerminal::Restore()
{
    wanted_ = 0;
    PutBack();
}

}  // namespace linux_platform

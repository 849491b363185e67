#include "platform/linux/Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace terminal {
namespace {

volatile sig_atomic_t saved = 0;
int terminalFd = -1;
termios original;

// Every signal whose default action ends the process (the real-time ones
// too, below): each of them puts the terminal back first. SIGKILL cannot be
// caught; a stop (SIGTSTP) is handled on its own.
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                                 SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
                                 SIGVTALRM, SIGPROF, SIGIO, SIGSYS, SIGPWR, SIGSTKFLT};

void SetKeyMode()
{
    termios keys = original;
    keys.c_lflag &= ~(ICANON | ECHO | ECHONL);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(terminalFd, TCSANOW, &keys);
}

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
    Restore();
    RaiseDefault(signal);
}

void Install(int signal, void (*handler)(int));

void OnStop(int)
{
    Restore();
    RaiseDefault(SIGTSTP);
    // Continued: back to key mode.
    Install(SIGTSTP, OnStop);
    SetKeyMode();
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

bool EnterKeyMode(int fd)
{
    if (!isatty(fd))
        return false;
    if (!saved) {
        if (tcgetattr(fd, &original) != 0)
            return false;
        terminalFd = fd;
        saved = 1;
        for (int signal : EndingSignals)
            InstallUnlessIgnored(signal, OnEndingSignal);
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
            InstallUnlessIgnored(signal, OnEndingSignal);
        InstallUnlessIgnored(SIGTSTP, OnStop);
        std::atexit(Restore);
    }
    SetKeyMode();
    return true;
}

int KeyModeDescriptor()
{
    return saved ? terminalFd : -1;
}

void Restore()
{
    if (saved)
        tcsetattr(terminalFd, TCSANOW, &original);
}

}  // namespace terminal

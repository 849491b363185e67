// The terminal of the key wait: standard input's terminal switched to
// single-key input while the wait is on, and put back as it was on every way
// out. One object holds all of its state, the process's own, since signal
// handlers reach it too. FlushConsoleInputBuffer starts the wait (Enter);
// while it is on, Sleep waits on its terminal, and _kbhit and _getch read
// it; ExitProcess and every ending signal put the terminal back.
#pragma once

#include <termios.h>

#include <csignal>

namespace linux_platform {

class KeyWaitTerminal {
public:
    // The process's one key-wait terminal.
    static KeyWaitTerminal& Instance();

    // Keys arrive one by one, unechoed; false when the descriptor is no
    // terminal, or the terminal refuses the settings (then no key can come).
    // Stopped and continued, the job is in key mode again once it is the
    // foreground job again.
    bool Enter(int fd);

    // The terminal's descriptor while the key wait is on; -1 otherwise.
    int Descriptor() const { return wanted_ ? fd_ : -1; }

    // Ends the wait and puts the terminal's settings back where key mode's
    // are still on it, and only from the foreground; safe in a signal handler.
    void Restore();

    // For the signal handlers: the settings put back, without ending the wait;
    // key mode again where the wait is on and the job is in the foreground.
    void PutBack();
    void ResumeKeyMode();

private:
    bool InForeground() const;
    bool SetSettings(const termios& settings) const;
    termios KeySettings() const;
    void InstallSignalHandlers();

    volatile sig_atomic_t saved_ = 0;   // `original_` holds the settings found
    volatile sig_atomic_t wanted_ = 0;  // the key wait is on: key mode is to be on
    volatile sig_atomic_t ours_ = 0;    // the key mode settings are on the terminal now
    int fd_ = -1;
    termios original_{};
};

}  // namespace linux_platform

// The terminal on standard input, switched to single-key input for the key
// wait and put back as it was on every way out.
#pragma once

namespace terminal {

// Keys arrive one by one, unechoed; false when the descriptor is no
// terminal, or the terminal refuses the settings (then no key can come).
// Stopped and continued, the job is in key mode again once it is the
// foreground job again.
bool EnterKeyMode(int fd);

// The terminal's descriptor while the key wait is on; -1 otherwise.
int KeyModeDescriptor();

// Puts the terminal's settings back where key mode's are still on it, and
// only from the foreground; safe to call from a signal handler.
void Restore();

}  // namespace terminal

// The terminal on standard input, switched to single-key input for the key
// wait and put back as it was on every way out.
#pragma once

namespace terminal {

// Keys arrive one by one, unechoed; false when the descriptor is no terminal.
bool EnterKeyMode(int fd);

// The terminal's descriptor once it is in key mode; -1 before.
int KeyModeDescriptor();

// Puts the terminal's settings back; safe to call from a signal handler.
void Restore();

}  // namespace terminal

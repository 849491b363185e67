// The standard handles: descriptors 0, 1 and 2, and the one writer that both
// the formatted and the direct output go through. The first write to
// standard output that fails for good, but for a closed pipe, names its cause
// on standard error ("listadapters: standard output: No space left on
// device"), once a run; the exit status stays 0.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace linux_platform {

// The file descriptor behind a standard handle; -1 for none.
int DescriptorOf(HANDLE handle);

// Whether the last direct write to standard output (WriteFile: the prompt,
// the line break) wrote none of its bytes.
bool DirectOutputLost();

// Writes every byte, waiting while a non-blocking descriptor is full and going
// on after a signal; false when the descriptor fails (a closed pipe, a full disk).
bool WriteAll(int fd, const char* bytes, std::size_t count, std::size_t& written);

// Run once at the start, before anything is opened or printed:
// - a closed standard descriptor is opened on /dev/null, so that no socket
//   or file the tool opens takes its number and receives the report;
// - formatted output to standard output goes through WriteAll, so that a
//   non-blocking output loses nothing.
void PrepareStandardHandles();

}  // namespace linux_platform

// Opening a file the report reads (a sysfs attribute, a lease file, a
// hardware database).
#pragma once

#include <string>

namespace linux_platform {

// Opens the file read-only and non-blocking (a FIFO put in a file's place
// cannot hold the open); -1 where it cannot be, said as ReportReadFailure
// says it (quiet where it is not there or not the user's).
int OpenToRead(const std::string& path);

}  // namespace linux_platform

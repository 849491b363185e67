// The one door from the report and console code to the platform: the
// operations and record types under the platform's own names.
#pragma once

#ifdef _WIN32
#include "platform/windows/windows_api.h"
#else
#include "platform/posix/windows_api.h"
#endif

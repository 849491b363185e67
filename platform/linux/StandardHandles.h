#pragma once

#include "platform/platform.h"

// The file descriptor behind a standard handle; -1 for none.
int DescriptorOf(HANDLE handle);

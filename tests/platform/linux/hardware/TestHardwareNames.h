// Names of made-up hardware, as a source file of udev's hardware database
// writes them, for the tests to compile into databases of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

inline const char* const TestHardwareNames =
    "pci:v0000F00D*\n"
    " ID_VENDOR_FROM_DATABASE=Test Vendor, Inc.\n"
    "\n"
    "pci:v0000F00Dd0000BEEF*\n"
    " ID_MODEL_FROM_DATABASE=Test Card 2.0\n"
    "\n"
    "pci:v0000F00Ed*\n"
    " ID_VENDOR_FROM_DATABASE=Vendor Without Models\n"
    "\n"
    "usb:v1D6B*\n"
    " ID_VENDOR_FROM_DATABASE=Test USB Maker\n"
    "\n"
    "usb:v1D6Bp0003*\n"
    " ID_MODEL_FROM_DATABASE=Test Hub\n";

// udev's own tool, which compiles the tests' databases and answers as udev
// does: where it is missing (a machine without udev, as the unit tests' own
// install leaves it), the tests that need it are skipped, saying so; in CI,
// which installs udev, they fail.
#define SKIP_WITHOUT_SYSTEMD_HWDB()                                                        \
    do {                                                                                   \
        if (std::system("command -v systemd-hwdb >/dev/null 2>&1") != 0) {                 \
            if (std::getenv("CI") != nullptr)                                              \
                FAIL() << "systemd-hwdb is missing: CI installs udev";                     \
            GTEST_SKIP() << "systemd-hwdb is missing (package udev)";                      \
        }                                                                                  \
    } while (false)

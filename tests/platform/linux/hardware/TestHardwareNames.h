// Names of made-up hardware, as a source file of udev's hardware database
// writes them, for the tests to compile into databases of their own.
#pragma once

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

// Names from the PCI ID file's text: the vendor's own line, then one of its
// devices, never a line of another kind or another vendor.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/hardware/PciIdText.h"

namespace {

using linux_platform::PciIdName;

// A piece of the file as it is laid out, with the traps a careless reader falls into.
const std::string Database =
    "#\tList of PCI ID's\n"
    "# 1af4  a comment that looks like a vendor\n"
    "\n"
    "0001  SafeNet (wrong ID)\n"
    "1af3  Neighbour\n"
    "\t1041  Neighbour's card\n"
    "1af4  Red Hat, Inc.\n"
    "\t1000  Virtio network device\n"
    "\t\t1af4 1041  A subsystem, not a device\n"
    "# a comment inside the vendor\n"
    "\t1041  Virtio 1.0 network device\n"
    "\t10410  Five digits: not device 1041\n"
    "1b36  Red Hat, Inc. (QEMU)\n"
    "\t0001  QEMU PCI-PCI bridge\n"
    "\t0002  QEMU PCI 16550A Adapter  \r\n"
    "8086  Intel Corporation\n"
    "\t100e  82540EM Gigabit Ethernet Controller\n"
    "C 02  Network controller\n"
    "\t00  Ethernet controller\n"
    "ffff  Illegal Vendor ID\n"
    "\tabcd  The last line";

struct Case {
    const char* what;
    unsigned vendor, device;
    const char* name;
};

TEST(PciIdText, NamesTheVendorAndDevice)
{
    const Case cases[] = {
        {"a device", 0x1af4, 0x1000, "Red Hat, Inc. Virtio network device"},
        {"past a subsystem and a comment", 0x1af4, 0x1041, "Red Hat, Inc. Virtio 1.0 network device"},
        {"another vendor's device of the same id", 0x1af3, 0x1041, "Neighbour Neighbour's card"},
        {"trailing blanks and CR dropped", 0x1b36, 0x0002, "Red Hat, Inc. (QEMU) QEMU PCI 16550A Adapter"},
        {"the vendor before the class section", 0x8086, 0x100e,
         "Intel Corporation 82540EM Gigabit Ethernet Controller"},
        {"ids with hex letters written as the file writes them, in lower case", 0x1b36, 0x0001,
         "Red Hat, Inc. (QEMU) QEMU PCI-PCI bridge"},
        {"a vendor without devices", 0x0001, 0x0000, ""},
        {"a device the vendor lacks", 0x1af4, 0x1042, ""},
        {"a device of the next vendor", 0x1af4, 0x0001, ""},
        {"a subsystem id is no device", 0x1af4, 0x1af4, ""},
        {"a vendor only in a comment", 0x1af5, 0x1041, ""},
        {"a class is no vendor", 0x0002, 0x0000, ""},
        {"the last line without a line end", 0xffff, 0xabcd, "Illegal Vendor ID The last line"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PciIdName(Database, c.vendor, c.device), c.name) << c.what;
}

TEST(PciIdText, EmptyOrCutTextNamesNothing)
{
    EXPECT_EQ(PciIdName("", 0x1af4, 0x1041), "");
    EXPECT_EQ(PciIdName("1af4", 0x1af4, 0x1041), "");
    EXPECT_EQ(PciIdName("1af4  Red Hat, Inc.\n\t1041", 0x1af4, 0x1041), "");
    EXPECT_EQ(PciIdName("1af4  Red Hat, Inc.\n\t1041  ", 0x1af4, 0x1041), "");
    EXPECT_EQ(PciIdName("1af4  Red Hat, Inc.\n\t1041  Virtio", 0x1af4, 0x1041), "Red Hat, Inc. Virtio");
}

}  // namespace

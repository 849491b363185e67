// Names from the PCI ID file's text: the vendor's own line, then one of its
// devices, never a line of another kind or another vendor; found by the
// file's order, and also where the order does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/hardware/PciIdText.h"

namespace {

using linux_platform::LookUpPciIds;

// "VENDOR|DEVICE", each part empty where the text lacks it.
std::string PciIdName(std::string_view text, unsigned vendor, unsigned device)
{
    linux_platform::PciIdNames names = LookUpPciIds(text, vendor, device);
    return std::string(names.vendor) + "|" + std::string(names.device);
}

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
    // A line is one line however long: what it holds past a page is no vendor.
    "# a long comment " + std::string(4096 - 17, '-') + "1af5  Inside a long comment\n"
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
        {"a device", 0x1af4, 0x1000, "Red Hat, Inc.|Virtio network device"},
        {"past a subsystem and a comment", 0x1af4, 0x1041, "Red Hat, Inc.|Virtio 1.0 network device"},
        {"another vendor's device of the same id", 0x1af3, 0x1041, "Neighbour|Neighbour's card"},
        {"trailing blanks and CR dropped", 0x1b36, 0x0002, "Red Hat, Inc. (QEMU)|QEMU PCI 16550A Adapter"},
        {"the vendor before the class section", 0x8086, 0x100e,
         "Intel Corporation|82540EM Gigabit Ethernet Controller"},
        {"ids with hex letters written as the file writes them, in lower case", 0x1b36, 0x0001,
         "Red Hat, Inc. (QEMU)|QEMU PCI-PCI bridge"},
        {"a vendor without devices", 0x0001, 0x0000, "SafeNet (wrong ID)|"},
        {"a device the vendor lacks", 0x1af4, 0x1042, "Red Hat, Inc.|"},
        {"a device of the next vendor", 0x1af4, 0x0001, "Red Hat, Inc.|"},
        {"a subsystem id is no device", 0x1af4, 0x1af4, "Red Hat, Inc.|"},
        {"a vendor only in comments", 0x1af5, 0x1041, "|"},
        {"a class is no vendor", 0x0002, 0x0000, "|"},
        {"the last line without a line end", 0xffff, 0xabcd, "Illegal Vendor ID|The last line"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PciIdName(Database, c.vendor, c.device), c.name) << c.what;
}

TEST(PciIdText, EmptyOrCutTextNamesNothing)
{
    EXPECT_EQ(PciIdName("", 0x1af4, 0x1041), "|");
    EXPECT_EQ(PciIdName("1af4", 0x1af4, 0x1041), "|");
    EXPECT_EQ(PciIdName("1af4  Red Hat, Inc.\n\t1041", 0x1af4, 0x1041), "Red Hat, Inc.|");
    EXPECT_EQ(PciIdName("1af4  Red Hat, Inc.\n\t1041  ", 0x1af4, 0x1041), "Red Hat, Inc.|");
    EXPECT_EQ(PciIdName("1af4  Red Hat, Inc.\n\t1041  Virtio", 0x1af4, 0x1041), "Red Hat, Inc.|Virtio");
}

// Vendors with lists far longer than a page, as the largest ones have:
// most pages inside them hold no vendor's line.
constexpr unsigned LongLists[] = {0x00fe, 0x1aa5, 0x1ab0, 0x80e9, 0xffed};

unsigned DevicesOf(unsigned vendor)
{
    return std::find(std::begin(LongLists), std::end(LongLists), vendor) != std::end(LongLists) ? 3000
                                                                                                : (vendor % 7) * 3;
}

// A file laid out as the real one: many vendors in ascending order, each
// with devices and subsystems, comments between them, the class list last.
std::string LargeFile(std::vector<unsigned> vendors)
{
    std::string text = "# pci.ids\n#\tcomments\n\n";
    char line[96];
    for (unsigned vendor : vendors) {
        std::snprintf(line, sizeof line, "%04x  Vendor %04x\n", vendor, vendor);
        text += line;
        for (unsigned device = 0; device < DevicesOf(vendor); ++device) {
            std::snprintf(line, sizeof line, "\t%04x  Device %04x of %04x\n", device * 5, device * 5, vendor);
            text += line;
            if (device % 4 == 1) {
                std::snprintf(line, sizeof line, "\t\t%04x %04x  Subsystem\n", vendor, device);
                text += line + std::string("# a comment\n");
            }
        }
    }
    return text + "C 00  Unclassified device\n\t00  Non-VGA unclassified device\nC 02  Network controller\n";
}

TEST(PciIdText, FindsEveryVendorAndDeviceInOrderOrNot)
{
    std::vector<unsigned> vendors;
    for (unsigned vendor = 0x0001; vendor < 0xffff; vendor += 11)
        vendors.push_back(vendor);
    std::vector<unsigned> shuffled = vendors;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    // One vendor moved out of its place, as a hand-edited file may have it.
    std::vector<unsigned> oneMoved = vendors;
    oneMoved.erase(oneMoved.begin() + 101);
    oneMoved.insert(oneMoved.begin() + 4000, vendors[101]);

    for (const auto& [what, order] : {std::pair{"in order", vendors}, {"shuffled", shuffled}, {"one moved", oneMoved}}) {
        std::string text = LargeFile(order);
        // Each end of the file, the middle, the long lists (two of them side
        // by side) and their neighbours.
        for (unsigned vendor : {vendors.front(), vendors[101], vendors[2000], vendors.back(), vendors[22], vendors[23],
                                vendors[24], vendors[619], vendors[620], vendors[621], vendors[622], vendors[3000],
                                vendors[5956], vendors[5957]}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "Vendor %04x|Device 000a of %04x", vendor, vendor);
            bool hasDevice = DevicesOf(vendor) > 2;
            EXPECT_EQ(PciIdName(text, vendor, 0x000a),
                      hasDevice ? std::string(expected) : std::string(expected, 11) + "|")
                << what << " " << vendor;
            EXPECT_EQ(PciIdName(text, vendor, 0x000b), std::string(expected, 11) + "|") << what << " " << vendor;
            if (unsigned devices = DevicesOf(vendor); devices > 0) {
                unsigned lastDevice = (devices - 1) * 5;
                std::snprintf(expected, sizeof expected, "Vendor %04x|Device %04x of %04x", vendor, lastDevice, vendor);
                EXPECT_EQ(PciIdName(text, vendor, lastDevice), expected) << what << " " << vendor;
            }
        }
        EXPECT_EQ(PciIdName(text, 0x0002, 0x0000), "|") << what << ": an unknown vendor";
        EXPECT_EQ(PciIdName(text, 0xffff, 0x0000), "|") << what << ": past the last vendor";
    }
}

}  // namespace

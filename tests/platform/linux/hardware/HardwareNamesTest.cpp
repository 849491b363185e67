// From an interface to the card behind it in a device tree laid out as the
// kernel's, named from a PCI ID file of the test's own (ids that no
// installed database knows, so the file is what answers).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/hardware/HardwareNames.h"
#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using linux_platform::HardwareNames;
using linux_platform::InterfaceIdentity;

// Each test interface's hardware address, as the link dump gives it; its
// index is the number the fixture gives it.
const std::uint8_t Address[] = {0x02, 0xfc, 0x00, 0x00, 0x00, 0x2a};

void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class HardwareNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys = root / "sys";
        for (const char* bus : {"pci", "usb", "virtio", "sdio", "platform"})
            fs::create_directories(sys / "bus" / bus);

        // A card on PCI with a virtio device between it and the interface.
        fs::path card = sys / "devices/pci0000:00/0000:00:03.0";
        Write(card / "vendor", "0xf0f0\n");
        Write(card / "device", "0x0042\n");
        Bus(card, "pci");
        Bus(card / "virtio2", "virtio");
        Interface("eth9", card / "virtio2");

        // A card whose device the file does not name.
        fs::path other = sys / "devices/pci0000:00/0000:00:04.0";
        Write(other / "vendor", "0xf0f0\n");
        Write(other / "device", "0x0043\n");
        Bus(other, "pci");
        Interface("eth8", other);

        // Devices on their own buses, under the named PCI card: each is
        // named by itself, never as the card it hangs under.
        Bus(card / "mmc_host/mmc0/mmc0:0001", "sdio");
        Write(card / "mmc_host/mmc0/mmc0:0001/modalias", "sdio:c00vF0F0d0042\n");
        Interface("wlan9", card / "mmc_host/mmc0/mmc0:0001");
        Bus(card / "usb1/1-1", "usb");
        Write(card / "usb1/1-1/idVendor", "f0f0\n");
        Write(card / "usb1/1-1/idProduct", "0042\n");
        Bus(card / "usb1/1-1/1-1:1.0", "usb");
        Interface("usb9", card / "usb1/1-1/1-1:1.0");
        fs::path mmio = sys / "devices/platform/a000000.virtio_mmio";
        Bus(mmio, "platform");
        Bus(mmio / "virtio0", "virtio");
        Interface("eth7", mmio / "virtio0");
        Interface("eth6", mmio);

        // A virtual link: no device at all.
        Identify("dummy9");

        Write(root / "pci.ids", "f0f0  Test Vendor\n\t0042  Test Card\n");
    }


    void Bus(const fs::path& device, const char* bus)
    {
        fs::create_directories(device);
        fs::create_directory_symlink(sys / "bus" / bus, device / "subsystem");
    }

    void Interface(const char* name, const fs::path& device)
    {
        Identify(name);
        fs::create_directory_symlink(device, sys / "class/net" / name / "device");
    }

    // The folder's ifindex and address, as the kernel writes them.
    void Identify(const char* name)
    {
        Write(sys / "class/net" / name / "ifindex", std::to_string(IndexOf(name)) + "\n");
        Write(sys / "class/net" / name / "address", "02:fc:00:00:00:2a\n");
    }

    // A made-up index of each name, the same in the tree and in the identity.
    static std::uint32_t IndexOf(const std::string& name) { return 100 + static_cast<std::uint32_t>(name.size() * 7 + name.back()); }

    static InterfaceIdentity Link(const char* name) { return {name, IndexOf(name), Address}; }

    test_support::TemporaryFolder folder{"sysfs"};
    fs::path root = folder.path(), sys;
};

TEST_F(HardwareNamesTest, NamesThePciCardBehindTheInterface)
{
    HardwareNames names(sys.string(), {(root / "missing.ids").string(), (root / "pci.ids").string()});
    EXPECT_EQ(names.HardwareNameOf(Link("eth9")), "Test Vendor Test Card");
    EXPECT_EQ(names.HardwareNameOf(Link("eth9")), "Test Vendor Test Card") << "asked again, from what it found";
    EXPECT_EQ(names.HardwareNameOf(Link("eth8")), "Test Vendor Device 0043") << "a device the database lacks, as lspci names it";
    EXPECT_EQ(names.HardwareNameOf(Link("dummy9")), "") << "no device behind it";
    EXPECT_EQ(names.HardwareNameOf(Link("lo0")), "") << "no such interface";
    EXPECT_EQ(names.HardwareNameOf(Link("../class/net/eth9")), "") << "not an interface's name";
}

// Ids that no installed database knows: what matters is that none of these
// is named as the PCI card that the device hangs under.
TEST_F(HardwareNamesTest, TheWalkStopsAtTheInterfacesOwnDevice)
{
    HardwareNames names(sys.string(), {(root / "pci.ids").string()});
    EXPECT_EQ(names.HardwareNameOf(Link("wlan9")), "") << "an SDIO card under a PCI host controller";
    EXPECT_EQ(names.HardwareNameOf(Link("usb9")), "") << "a USB device under a PCI host controller";
    EXPECT_EQ(names.HardwareNameOf(Link("eth7")), "") << "virtio over MMIO, a platform device";
    EXPECT_EQ(names.HardwareNameOf(Link("eth6")), "") << "a platform device";
    EXPECT_EQ(names.HardwareNameOf(Link("eth9")), "Test Vendor Test Card") << "virtio over PCI";
}

// As nsenter --net leaves it: the sysfs of another namespace, whose folder
// of the same name is another device. It is neither named nor taken as
// wireless; the folder that is the interface is.
TEST_F(HardwareNamesTest, AFolderOfAnotherDeviceIsNotRead)
{
    fs::create_directories(sys / "class/net/eth9/wireless");
    HardwareNames names(sys.string(), {(root / "pci.ids").string()});
    const std::uint8_t otherAddress[] = {0x02, 0xfc, 0x00, 0x00, 0x00, 0x2b};
    struct Case {
        const char* what;
        InterfaceIdentity identity;
        const char* name;
        bool wireless;
    } cases[] = {
        {"the interface itself", Link("eth9"), "Test Vendor Test Card", true},
        {"another index", {"eth9", IndexOf("eth9") + 1, Address}, "", false},
        {"another address", {"eth9", IndexOf("eth9"), otherAddress}, "", false},
        {"no address", {"eth9", IndexOf("eth9"), {}}, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names.HardwareNameOf(c.identity), c.name) << c.what;
        EXPECT_EQ(names.IsWireless(c.identity), c.wireless) << c.what;
    }
    fs::remove(sys / "class/net/eth8/ifindex");
    EXPECT_EQ(names.HardwareNameOf(Link("eth8")), "") << "a folder whose index cannot be read";
    EXPECT_FALSE(names.IsWireless(Link("eth8"))) << "a folder with no wireless device";
}

TEST_F(HardwareNamesTest, WithoutADatabaseNothingIsNamed)
{
    HardwareNames names(sys.string(), {(root / "missing.ids").string(), root.string()});
    EXPECT_EQ(names.HardwareNameOf(Link("eth9")), "");
}

}  // namespace

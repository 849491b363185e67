/*
 * Asks the kernel for an interface's driver name with an ethtool ioctl; one datagram socket serves
 * all queries until the object is destroyed.
 */
#include "platform/linux/hardware/DeviceFacts.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace linux_platform {

DeviceFacts::DeviceFacts() = default;

DeviceFacts::~DeviceFacts()
{
    if (socket_ >= 0)
        ::close(socket_);
}

std::string DeviceFacts::DriverName(const std::string& interfaceName)
{
    // With IFNAMSIZ at 16, a 15-character name is the longest taken: its terminating null fills
    // the last byte of ifr_name.
    if (interfaceName.size() >= IFNAMSIZ)
        return {};
    // Opened at the first device that needs it: most links name their kind.
    if (socket_ < 0)
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return {};
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size() + 1);
    request.ifr_data = reinterpret_cast<char*>(&info);
    if (::ioctl(socket_, SIOCETHTOOL, &request) < 0)
        return {};
    // strnlen stops at the field's end, should no null come before it.
    return std::string(info.driver, strnlen(info.driver, sizeof info.driver));
}

}  // namespace linux_platform

#include "platform/linux/hardware/DriverNames.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/base/FailureReport.h"
#include "platform/linux/base/Interrupted.h"

namespace linux_platform {
namespace {

// A device without a driver to tell of (EOPNOTSUPP), a link gone since the
// dump (ENODEV), a query this user may not make: the name falls back quietly.
bool QuietDriverFailure(int error)
{
    return error == EOPNOTSUPP || error == ENODEV || error == ENXIO || error == EPERM || error == EACCES ||
           error == ENOENT;
}

}  // namespace

std::string DriverNames::DriverName(const std::string& interfaceName)
{
    if (interfaceName.size() >= IFNAMSIZ)
        return {};
    int fd = RetryInterrupted([] { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    if (fd < 0) {
        // A refused socket (a sandbox's filter, a security module) changes
        // every description that would have named the driver: said, unless
        // the kernel has no such sockets at all.
        if (errno != EOPNOTSUPP)
            ReportFailure("driver query socket", errno);
        return {};
    }
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size() + 1);
    request.ifr_data = reinterpret_cast<char*>(&info);
    int result = RetryInterrupted([&] { return ::ioctl(fd, SIOCETHTOOL, &request); });
    int error = errno;
    ::close(fd);
    if (result < 0) {
        if (!QuietDriverFailure(error)) {
            std::string what = "driver query " + interfaceName;
            ReportFailure(what.c_str(), error);
        }
        return {};
    }
    return std::string(info.driver, strnlen(info.driver, sizeof info.driver));
}

}  // namespace linux_platform

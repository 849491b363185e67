#include "platform/linux/hardware/DriverNames.h"

#include <cerrno>

#include "platform/linux/base/FailureReport.h"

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
    DriverAnswer answer = kernel_.DriverOf(interfaceName);
    // A refused socket (a sandbox's filter, a security module) changes
    // every description that would have named the driver: said, unless the
    // kernel has no such sockets at all.
    if (answer.socketError != 0 && answer.socketError != EOPNOTSUPP)
        ReportFailure("driver query socket", answer.socketError);
    if (answer.queryError != 0 && !QuietDriverFailure(answer.queryError)) {
        std::string what = "driver query " + interfaceName;
        ReportFailure(what.c_str(), answer.queryError);
    }
    return answer.driver;
}

}  // namespace linux_platform

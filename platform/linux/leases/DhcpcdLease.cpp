#include <cstring>

#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseText.h"

namespace linux_platform {
namespace {

// The fixed part of a BOOTP message, then the DHCP magic cookie.
constexpr std::size_t YourAddressOffset = 16;
constexpr std::size_t OptionsOffset = 240;
constexpr unsigned char MagicCookie[4] = {99, 130, 83, 99};

constexpr unsigned char PadOption = 0;
constexpr unsigned char EndOption = 255;
constexpr unsigned char ServerIdentifierOption = 54;

}  // namespace

std::string DhcpcdLeaseServer(std::string_view contents, std::uint32_t address)
{
    if (contents.size() < OptionsOffset || std::memcmp(contents.data() + 236, MagicCookie, 4) != 0)
        return {};
    std::uint32_t yourAddress;
    std::memcpy(&yourAddress, contents.data() + YourAddressOffset, 4);
    if (yourAddress != address)
        return {};

    std::size_t pos = OptionsOffset;
    while (pos < contents.size()) {
        auto code = static_cast<unsigned char>(contents[pos]);
        if (code == PadOption) {
            ++pos;
            continue;
        }
        if (code == EndOption || pos + 1 >= contents.size())
            break;
        std::size_t length = static_cast<unsigned char>(contents[pos + 1]);
        if (pos + 2 + length > contents.size())
            break;
        if (code == ServerIdentifierOption && length == 4) {
            std::uint32_t server;
            std::memcpy(&server, contents.data() + pos + 2, 4);
            return DottedIPv4(server);
        }
        pos += 2 + length;
    }
    return {};
}

}  // namespace linux_platform

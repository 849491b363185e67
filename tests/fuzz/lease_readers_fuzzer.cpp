// Every lease reader against arbitrary file contents. An input names its
// format (a row of LeaseFormats) on its first line; the rest is the file.
// A format added to that table is fuzzed from then on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseEnd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t line = input.find('\n');
    if (line == std::string_view::npos)
        return 0;
    std::string_view name = input.substr(0, line), contents = input.substr(line + 1);
    for (const linux_platform::LeaseFormat& format : linux_platform::LeaseFormats)
        if (name == format.name)
            format.read(contents, [](linux_platform::Lease& lease) {
                // An end that is never is not also a date.
                if (linux_platform::EndOf(lease, 0).kind == linux_platform::LeaseEnd::Kind::Never && lease.expires)
                    std::abort();
            });
    return 0;
}

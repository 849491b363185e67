// A modalias, a NUL, then a compiled hardware database.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/linux/hardware/HwdbTrie.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t end = input.find('\0');
    if (end == std::string_view::npos)
        return 0;
    std::string modalias(input.substr(0, end));
    // The file on its own heap block, so that a read past its end is caught.
    std::string file(input.substr(end + 1));
    linux_platform::HwdbNames names = linux_platform::LookUpHwdb(file, modalias);
    if (names.vendor.find('\0') != std::string::npos || names.model.find('\0') != std::string::npos)
        __builtin_trap();
    return 0;
}

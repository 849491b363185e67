# The Linux tool for 32-bit ARM with hardware floating point (boards): 64-bit
# members aligned to 8 bytes, and a 32-bit time_t unless asked otherwise.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LISTADAPTERS_ARCH armhf)
set(LISTADAPTERS_TRIPLET arm-linux-gnueabihf)
set(LISTADAPTERS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# The Linux tool for 64-bit ARM (servers and boards).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LISTADAPTERS_ARCH arm64)
set(LISTADAPTERS_TRIPLET aarch64-linux-gnu)
set(LISTADAPTERS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# The Linux tool for 64-bit little-endian POWER.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(LISTADAPTERS_ARCH ppc64el)
set(LISTADAPTERS_TRIPLET powerpc64le-linux-gnu)
set(LISTADAPTERS_QEMU qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# The Linux tool for 64-bit big-endian IBM Z.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LISTADAPTERS_ARCH s390x)
set(LISTADAPTERS_TRIPLET s390x-linux-gnu)
set(LISTADAPTERS_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# The Linux tool for 64-bit RISC-V.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(LISTADAPTERS_ARCH riscv64)
set(LISTADAPTERS_TRIPLET riscv64-linux-gnu)
set(LISTADAPTERS_QEMU qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

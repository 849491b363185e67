# The Linux tool for 32-bit ARM with software floating point: ARMv5TE code,
# which every ARMv6 processor runs (the first Raspberry Pis, the Zero and
# Zero W among them); 64-bit members aligned to 8 bytes, as on armhf. Its
# tests run on the Pi 1's and the Zero's processor, the ARM1176, so that an
# instruction past ARMv6 fails them.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(LISTADAPTERS_ARCH armel)
set(LISTADAPTERS_TRIPLET arm-linux-gnueabi)
set(LISTADAPTERS_QEMU qemu-arm-static -cpu arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

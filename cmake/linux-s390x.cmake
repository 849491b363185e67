# The Linux tool for 64-bit big-endian IBM Z, cross-compiled with Debian's
# s390x toolchain against the libraries that scripts/make-sysroot unpacks;
# the programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

get_filename_component(LISTADAPTERS_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/s390x ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH ${LISTADAPTERS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} ${LISTADAPTERS_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${LISTADAPTERS_SYSROOT}/usr/lib/s390x-linux-gnu/pkgconfig)

# Where the unpacked libraries find one another.
set(libraries ${LISTADAPTERS_SYSROOT}/usr/lib/s390x-linux-gnu:${LISTADAPTERS_SYSROOT}/lib/s390x-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${libraries}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${libraries}")

# The toolchain's own C and C++ libraries are the guest's root; the unpacked
# ones are on the guest's library path.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static -L /usr/s390x-linux-gnu -E LD_LIBRARY_PATH=${libraries})

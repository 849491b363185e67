# The Linux tool for another architecture, cross-compiled with Debian's
# toolchain for it against the libraries that scripts/make-sysroot ARCH
# unpacks; the programs run under qemu-user. The including toolchain file
# sets LISTADAPTERS_ARCH (Debian's name), LISTADAPTERS_TRIPLET and
# LISTADAPTERS_QEMU, then CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${LISTADAPTERS_TRIPLET})

set(CMAKE_C_COMPILER ${LISTADAPTERS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LISTADAPTERS_TRIPLET}-g++)

get_filename_component(LISTADAPTERS_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/${LISTADAPTERS_ARCH} ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH ${LISTADAPTERS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A sysroot without GoogleTest (one from a newer Debian than this machine's:
# scripts/make-sysroot) has the tests build it from the machine's own source.
if(NOT EXISTS ${LISTADAPTERS_SYSROOT}/usr/include/gtest)
    set(LISTADAPTERS_GOOGLETEST_SOURCE /usr/src/googletest)
endif()

set(ENV{PKG_CONFIG_SYSROOT_DIR} ${LISTADAPTERS_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${LISTADAPTERS_SYSROOT}/usr/lib/${LISTADAPTERS_TRIPLET}/pkgconfig)

# No run path to the sysroot in the programs: the emulator is given the
# library path, and a path of this folder would make the package's bytes
# depend on where it was built.
set(CMAKE_SKIP_RPATH ON)

# Where the unpacked libraries find one another.
set(libraries ${LISTADAPTERS_SYSROOT}/usr/lib/${LISTADAPTERS_TRIPLET}:${LISTADAPTERS_SYSROOT}/lib/${LISTADAPTERS_TRIPLET})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${libraries}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${libraries}")

# The toolchain's own C and C++ libraries are the guest's root; the unpacked
# ones are on the guest's library path.
set(CMAKE_CROSSCOMPILING_EMULATOR ${LISTADAPTERS_QEMU} -L /usr/${LISTADAPTERS_TRIPLET} -E LD_LIBRARY_PATH=${libraries})

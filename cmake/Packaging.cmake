# CPack: a .deb on Linux, a .zip on Windows.
set(CPACK_PACKAGE_NAME listadapters)
set(CPACK_PACKAGE_VENDOR "listadapters maintainers")
set(CPACK_PACKAGE_CONTACT "listadapters maintainers <maintainers@listadapters.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the computer's network adapters in one plain-text report")
set(CPACK_PACKAGE_DESCRIPTION "listadapters writes one fixed plain-text report of the computer's network
adapters: for each, its name, description, hardware address, index, type,
first IPv4 address and mask, first gateway, DHCP state and server, and WINS
state. It reads the kernel over rtnetlink, the DHCP clients' leases and the
hardware databases, and ends every run with a prompt and a key wait.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win32)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    # The Windows program is linked stripped already.
    set(CPACK_STRIP_FILES ON)
    # The package's architecture is the one the compiler builds for, which a
    # cross build's toolchain sets, not the machine's.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                    OUTPUT_VARIABLE target OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    find_program(DPKG_ARCHITECTURE dpkg-architecture)
    if(DPKG_ARCHITECTURE)
        execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${target} -qDEB_HOST_ARCH
                        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    elseif(CMAKE_CROSSCOMPILING)
        message(WARNING "dpkg-architecture (dpkg-dev) is missing: no .deb can be made for ${target}")
    endif()
    # dpkg-shlibdeps names the run-time libraries, libmnl's among them, as
    # the package's architecture has them; cmake/DebianDepends.cmake runs it
    # when the package is made. A cross build's libraries are the sysroot's
    # (scripts/make-sysroot), a native one's the machine's.
    set(CPACK_LISTADAPTERS_PROGRAM ${PROJECT_BINARY_DIR}/listadapters)
    if(LISTADAPTERS_SYSROOT)
        file(GLOB CPACK_LISTADAPTERS_RUN_TIME_PACKAGES LIST_DIRECTORIES true ${LISTADAPTERS_SYSROOT}/debian/*)
    endif()
    set(CPACK_LISTADAPTERS_LIBRARY_ARCHITECTURE ${CMAKE_LIBRARY_ARCHITECTURE})
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/DebianDepends.cmake)
    # The hardware databases that name the cards; without them the driver's
    # name is shown. The PCI ID file is small data with no scripts, and names
    # PCI cards wherever udev is absent; udev, which holds the same names
    # and USB's, is a system service that an ordinary system has already and
    # a container should not get for the sake of a description. The tool
    # reads udev's compiled database itself; no library of udev's is needed.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pci.ids")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "udev")
    # The armhf package's preinst (debian/listadapters.preinst.armhf), with
    # the ARM architecture the compiler makes the program for and the
    # version, as debian/rules has debhelper write them; CPack has nothing to
    # put in debhelper's placeholder.
    if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL "armhf")
        separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
        execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/debian/arm-architecture ${CMAKE_CXX_COMPILER} ${flags}
                        OUTPUT_VARIABLE arm_architecture OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        file(READ ${PROJECT_SOURCE_DIR}/debian/listadapters.preinst.armhf preinst)
        string(REPLACE "#ARM_ARCHITECTURE#" "${arm_architecture}" preinst "${preinst}")
        string(REPLACE "#UPSTREAM_VERSION#" "${PROJECT_VERSION}" preinst "${preinst}")
        string(REPLACE "#DEBHELPER#\n\n" "" preinst "${preinst}")
        file(WRITE ${PROJECT_BINARY_DIR}/debian-control/preinst "${preinst}")
        file(CHMOD ${PROJECT_BINARY_DIR}/debian-control/preinst
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-control/preinst)
    endif()
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

# The packages are reproducible: their time stamps are the last commit's
# (or SOURCE_DATE_EPOCH when it is set), their entries in a fixed order.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(CPACK_LISTADAPTERS_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND git log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE CPACK_LISTADAPTERS_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT CPACK_LISTADAPTERS_SOURCE_DATE_EPOCH)
        # A source tree without its history: the time of its top file.
        file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt CPACK_LISTADAPTERS_SOURCE_DATE_EPOCH "%s" UTC)
    endif()
endif()
# The Windows .zip is written anew by a small Python script.
if(WIN32)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(CPACK_LISTADAPTERS_PYTHON ${Python3_EXECUTABLE})
endif()
set(CPACK_LISTADAPTERS_SOURCE_DIR ${PROJECT_SOURCE_DIR})

# The static program's archive, for a Linux without the package:
# packages/listadapters-VERSION-linux-ARCH.tar.gz, a folder of that name with
# the program (stripped), its manual page and LICENSE, as reproducible as
# the packages; every build of a preset makes it (target static-archive).
if(TARGET listadapters-static AND CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(static_name listadapters-${PROJECT_VERSION}-linux-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
    set(static_folder ${PROJECT_BINARY_DIR}/static-archive/${static_name})
    set(LISTADAPTERS_STATIC_ARCHIVE ${PROJECT_BINARY_DIR}/packages/${static_name}.tar.gz)
    add_custom_command(OUTPUT ${LISTADAPTERS_STATIC_ARCHIVE}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${static_folder}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${static_folder} ${PROJECT_BINARY_DIR}/packages
        COMMAND ${CMAKE_STRIP} -o ${static_folder}/listadapters $<TARGET_FILE:listadapters-static>
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/listadapters.1 ${PROJECT_SOURCE_DIR}/LICENSE
                ${static_folder}/
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/reproducible_tar.py ${static_folder}
                ${LISTADAPTERS_STATIC_ARCHIVE} ${CPACK_LISTADAPTERS_SOURCE_DATE_EPOCH}
        DEPENDS listadapters-static ${PROJECT_BINARY_DIR}/listadapters.1 ${PROJECT_SOURCE_DIR}/LICENSE
                ${PROJECT_SOURCE_DIR}/cmake/reproducible_tar.py
        VERBATIM)
    add_custom_target(static-archive ALL DEPENDS ${LISTADAPTERS_STATIC_ARCHIVE})
endif()
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ReproduciblePackages.cmake)

include(CPack)

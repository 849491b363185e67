# Read by CPack before it makes a package: the .deb's Depends, as
# dpkg-shlibdeps finds them for the program's architecture. A native build's
# libraries are found in the machine's package database. A cross build's C
# library is the cross toolchain's, whose package's shlibs name the C library
# of that architecture (libc6:s390x, say); its other libraries are in the
# run-time packages that scripts/make-sysroot unpacked whole, each a package
# folder of its own (-S) with its libraries (-l) and its symbols file.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

set(triplet ${CPACK_LISTADAPTERS_LIBRARY_ARCHITECTURE})
set(search)
foreach(package IN LISTS CPACK_LISTADAPTERS_RUN_TIME_PACKAGES)
    list(APPEND search -S${package} -l${package}/usr/lib/${triplet} -l${package}/lib/${triplet})
endforeach()
if(CPACK_LISTADAPTERS_RUN_TIME_PACKAGES)
    list(APPEND search -l/usr/${triplet}/lib)
endif()

# dpkg-shlibdeps reads the source's control file from where it runs.
set(work ${CPACK_PACKAGE_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${work})
file(WRITE ${work}/debian/control "Source: listadapters\n\nPackage: listadapters\nArchitecture: any\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
                        dpkg-shlibdeps -O ${search} -e ${CPACK_LISTADAPTERS_PROGRAM}
                WORKING_DIRECTORY ${work}
                OUTPUT_VARIABLE substitutions ERROR_VARIABLE complaints
                RESULT_VARIABLE status)
file(REMOVE_RECURSE ${work})
if(NOT status EQUAL 0 OR NOT substitutions MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies for ${CPACK_LISTADAPTERS_PROGRAM} "
                        "(${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}): ${complaints}")
endif()
# A package's dependencies are of its own architecture: no qualifier.
string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${CMAKE_MATCH_1}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")

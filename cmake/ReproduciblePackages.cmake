# Run by CPack after it made the packages: makes each anew so that the same
# sources give the same bytes, whatever the folder or the hour of the build.
# Every entry takes the time of the last commit (SOURCE_DATE_EPOCH), the
# entries lie in a fixed order, and owners are root.
set(epoch ${CPACK_LISTADAPTERS_SOURCE_DATE_EPOCH})
set(ENV{SOURCE_DATE_EPOCH} ${epoch})

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(folder ${package} DIRECTORY)
    set(unpacked ${folder}/reproducible-unpacked)
    file(REMOVE_RECURSE ${unpacked})
    file(MAKE_DIRECTORY ${unpacked})

    if(package MATCHES "\\.deb$")
        # dpkg-deb clamps every time stamp to SOURCE_DATE_EPOCH and sorts the entries.
        execute_process(COMMAND dpkg-deb -R ${package} ${unpacked}/root COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${unpacked}/root ${package}
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    elseif(package MATCHES "\\.zip$")
        execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package} WORKING_DIRECTORY ${unpacked}
                        COMMAND_ERROR_IS_FATAL ANY)
        file(REMOVE ${package})
        execute_process(COMMAND ${CPACK_LISTADAPTERS_PYTHON} ${CPACK_LISTADAPTERS_SOURCE_DIR}/cmake/reproducible_zip.py
                                ${unpacked} ${package} ${epoch}
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    file(REMOVE_RECURSE ${unpacked})
endforeach()

# The tests of a directory that use this machine (its network namespaces,
# Wine's prefix, the packaging tools, the time of a churn) take it in turn:
# each holds the resource lock "host" while it runs. The unit tests and the
# guests' boots (labels unit and vm) need none of it, and run beside them as
# the test presets' jobs allow. Called at the end of each directory's
# CMakeLists.txt, as a test's properties are set in its own directory.
function(listadapters_take_the_host_in_turn)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} LABELS labels)
        if(NOT labels MATCHES "(^|;)(unit|vm)(;|$)")
            set_tests_properties(${test} PROPERTIES RESOURCE_LOCK host)
        endif()
    endforeach()
endfunction()

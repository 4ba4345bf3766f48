# vframe_add_test(<area> <name> [LIBS ...]) builds tests/<area>/tst_<name>.cpp and registers it
# with a private VFRAME_HOME and the offscreen platform, so no test touches the user's files.
function(vframe_add_test area name)
    cmake_parse_arguments(T "" "TIMEOUT" "LIBS;SOURCES" ${ARGN})
    set(target tst_${area}_${name})
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${area}/tst_${name}.cpp ${T_SOURCES})
    if("vframe" IN_LIST T_LIBS)
        target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common/quietboxes.cpp)
    endif()
    target_link_libraries(${target} PRIVATE Qt5::Test ${T_LIBS})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
    vframe_warnings(${target})
    # Tests run from <build>/bin, next to the delivered system database.
    if(TARGET systemdb)
        add_dependencies(${target} systemdb)
    endif()
    add_test(NAME ${area}/${name} COMMAND ${target})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    if(VFRAME_SANITIZE)
        # Full stacks at every allocation make the instrumented programs many times slower.
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
    endif()
    set_tests_properties(${area}/${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VFRAME_HOME=${CMAKE_BINARY_DIR}/testhome/${area}_${name};VFRAME_TEST=1;VFRAME_LOG_LEVEL=0")
    if(VFRAME_SANITIZE)
        # QtTest's own limit per test function grows with the program's.
        math(EXPR function_ms "${T_TIMEOUT} * 1000")
        set_property(TEST ${area}/${name} APPEND PROPERTY ENVIRONMENT ${VFRAME_SANITIZER_ENV}
            "QTEST_FUNCTION_TIMEOUT=${function_ms}")
    endif()
    if(VFRAME_TSAN)
        # Reports end the test; what is suppressed, and why, is in the file. Memory calls that Qt
        # and GLib make themselves (not built with the sanitizer) are not checked: their locking is
        # invisible, so only their copies and frees would show, never what orders them.
        set_property(TEST ${area}/${name} APPEND PROPERTY ENVIRONMENT
            "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
    endif()
endfunction()

if(VFRAME_SANITIZE AND VFRAME_TSAN)
    message(FATAL_ERROR "VFRAME_SANITIZE and VFRAME_TSAN exclude each other: use two build trees")
endif()
set(VFRAME_SANITIZER_ENV)
if(VFRAME_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # For every instrumented program the build or the tests run. Full stacks, so that the
    # suppressions can name the Qt plugin that leaks; undefined behaviour would otherwise only
    # print a line and let the program succeed: it ends the program too.
    set(VFRAME_SANITIZER_ENV
        "ASAN_OPTIONS=fast_unwind_on_malloc=0"
        "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endif()
if(VFRAME_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    # Shows the sanitizer what Qt's locks do (see the source). Every target made after this links
    # it first, so its definitions come before Qt's when the program loads.
    find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
    add_library(vframe_tsan_qtlocks SHARED ${CMAKE_CURRENT_LIST_DIR}/tsan_qtlocks.cpp
                ${CMAKE_CURRENT_LIST_DIR}/tsan_qtthread_dtor.cpp)
    target_link_libraries(vframe_tsan_qtlocks PRIVATE Qt5::Core ${CMAKE_DL_LIBS})
    # Its definitions take the place of Qt's: all of them stay visible.
    set_target_properties(vframe_tsan_qtlocks PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
    link_libraries(vframe_tsan_qtlocks)
endif()

if(VFRAME_SANITIZE AND VFRAME_TSAN)
    message(FATAL_ERROR "VFRAME_SANITIZE and VFRAME_TSAN exclude each other: use two build trees")
endif()
if(VFRAME_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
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
    link_libraries(vframe_tsan_qtlocks)
endif()

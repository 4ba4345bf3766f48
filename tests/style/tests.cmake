# Style libraries for the style manager: one sound, and one for each way a library can let it down.
# They land in <build>/bin/tstskin, a style root of their own.
foreach(kind good noentry null)
    add_library(tststyle_${kind} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/style/teststyle.cpp)
    target_link_libraries(tststyle_${kind} PRIVATE vframe Qt5::Core)
    target_compile_options(tststyle_${kind} PRIVATE -fno-gnu-unique)
    set_target_properties(tststyle_${kind} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VFRAME_BIN_DIR}/tstskin)
    vframe_warnings(tststyle_${kind})
endforeach()
target_sources(tststyle_good PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/style/res/teststyle.qrc)
set_target_properties(tststyle_good PROPERTIES AUTORCC ON)
target_compile_definitions(tststyle_noentry PRIVATE TESTSTYLE_KIND=1)
target_compile_definitions(tststyle_null PRIVATE TESTSTYLE_KIND=2)

# Style manager against the test libraries, and the two delivered skins on live frames.
vframe_add_test(style stylemgr LIBS vframe)
add_dependencies(tst_style_stylemgr tststyle_good tststyle_noentry tststyle_null vframe_skins)

# gallery_docks: dock panes docked, floating and with a wider border.
add_executable(gallery_docks ${CMAKE_CURRENT_SOURCE_DIR}/docks.cpp)
target_link_libraries(gallery_docks PRIVATE vframe Qt5::Widgets)
vframe_warnings(gallery_docks)

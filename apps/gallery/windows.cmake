# gallery_windows: frames, dialogs, message and input boxes, tooltips and waiting overlays.
add_executable(gallery_windows ${CMAKE_CURRENT_SOURCE_DIR}/windows.cpp)
target_link_libraries(gallery_windows PRIVATE vframe Qt5::Widgets)
vframe_warnings(gallery_windows)

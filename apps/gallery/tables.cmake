# gallery_tables: table layout menu and dialog, the options dialog with its pages, the timer panel.
add_executable(gallery_tables ${CMAKE_CURRENT_SOURCE_DIR}/tables.cpp)
target_link_libraries(gallery_tables PRIVATE vframe vdatawidgets vdata Qt5::Widgets)
vframe_warnings(gallery_tables)

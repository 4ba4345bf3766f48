# The data widgets and a live holdings table, rendered to PNG files in the folder given first.
add_executable(gallery_datawidgets ${CMAKE_CURRENT_LIST_DIR}/datawidgets.cpp)
target_link_libraries(gallery_datawidgets PRIVATE vframe vdatawidgets vdata vquot)
vframe_warnings(gallery_datawidgets)

# Applying a stored column layout to a visible 30-column table, beside showing its default columns.
add_executable(bench_tablelayout ${CMAKE_CURRENT_LIST_DIR}/bench_tablelayout.cpp)
target_link_libraries(bench_tablelayout PRIVATE vframe vdatawidgets vdata)
vframe_warnings(bench_tablelayout)

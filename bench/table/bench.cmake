# A visible table over a live holdings cache taking revaluation batches, beside bare dataChanged emits.
add_executable(bench_table ${CMAKE_CURRENT_LIST_DIR}/bench_table.cpp)
target_link_libraries(bench_table PRIVATE vframe vdatawidgets vdata vquot)
vframe_warnings(bench_table)

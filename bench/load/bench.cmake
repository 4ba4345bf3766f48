add_executable(bench_load ${CMAKE_CURRENT_LIST_DIR}/bench_load.cpp)
target_link_libraries(bench_load PRIVATE vwire vdencodecli Qt5::Network)
add_dependencies(bench_load vserver)
vframe_warnings(bench_load)

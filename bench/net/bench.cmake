add_executable(bench_net ${CMAKE_CURRENT_LIST_DIR}/bench_net.cpp)
target_link_libraries(bench_net PRIVATE vservercore vdata vwire Qt5::Network)
vframe_warnings(bench_net)

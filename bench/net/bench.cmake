add_executable(bench_net ${CMAKE_CURRENT_LIST_DIR}/bench_net.cpp)
target_link_libraries(bench_net PRIVATE vservercore vdata vwire Qt5::Network)
vframe_warnings(bench_net)
# A 10,000-row answer decoded into a dataset beside QCborValue::fromCbor of the same bytes.
add_executable(bench_decode ${CMAKE_CURRENT_LIST_DIR}/bench_decode.cpp)
target_link_libraries(bench_decode PRIVATE vdata vwire)
vframe_warnings(bench_decode)

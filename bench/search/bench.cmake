# One keystroke of the security search over 50,000 securities beside a bare std::lower_bound over
# the same keys; the finder's full scan beside a bare substring loop.
add_executable(bench_search ${CMAKE_CURRENT_LIST_DIR}/bench_search.cpp)
target_link_libraries(bench_search PRIVATE vframe vdata)
vframe_warnings(bench_search)

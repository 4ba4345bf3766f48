# Cache hot paths beside their baselines: the full refresh and its persistence against raw SQLite,
# pushed updates against a bare key search, findPos against std::lower_bound.
add_executable(bench_cache ${CMAKE_CURRENT_LIST_DIR}/bench_cache.cpp)
target_link_libraries(bench_cache PRIVATE vframe SQLite::SQLite3)
vframe_warnings(bench_cache)

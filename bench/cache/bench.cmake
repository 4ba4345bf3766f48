# Cache hot paths beside their baselines (Google Benchmark; skipped when it is not installed).
find_package(benchmark QUIET)
if(benchmark_FOUND)
    add_executable(bench_cache ${CMAKE_CURRENT_LIST_DIR}/bench_cache.cpp)
    target_link_libraries(bench_cache PRIVATE vframe benchmark::benchmark SQLite::SQLite3)
    vframe_warnings(bench_cache)
endif()

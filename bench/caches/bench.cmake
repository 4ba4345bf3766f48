# Revaluation of held positions from one round of quotes, beside a loop that only reads the quotes.
add_executable(bench_stkhold ${CMAKE_CURRENT_LIST_DIR}/bench_stkhold.cpp)
target_link_libraries(bench_stkhold PRIVATE vframe vdata vquot)
vframe_warnings(bench_stkhold)

vframe_add_test(wire codec LIBS vwire)
vframe_add_test(wire fuzzregressions LIBS vwire vservercore)
target_include_directories(tst_wire_fuzzregressions PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
target_compile_definitions(tst_wire_fuzzregressions PRIVATE VFRAME_FUZZ_REGRESSIONS="${CMAKE_SOURCE_DIR}/fuzz/regressions")

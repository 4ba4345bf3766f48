vframe_add_test(wire codec LIBS vwire)
# The answer fill is compiled in as the fuzz harness compiles it: the connection keeps it internal.
vframe_add_test(wire fuzzregressions LIBS vwire vservercore vframecore
                SOURCES ${CMAKE_SOURCE_DIR}/src/platform/data/vanswerfill.cpp)
target_include_directories(tst_wire_fuzzregressions PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
target_compile_definitions(tst_wire_fuzzregressions PRIVATE VFRAME_FUZZ_REGRESSIONS="${CMAKE_SOURCE_DIR}/fuzz/regressions")
vframe_add_test(wire scram LIBS vwire)

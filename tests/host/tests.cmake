# The host program run as a user runs it, against a back-end in the test process.
vframe_add_test(host headless LIBS vservercore vdata vwire vlog vdencodecli)
add_dependencies(tst_host_headless vclient vframe vframe_skins)
# The windowed host: login window and workbench, with the loader tests' module as its components.
vframe_add_test(host workbench LIBS vclienthost vframe vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)
add_dependencies(tst_host_workbench tstmod_good)

# The host program run as a user runs it, against a back-end in the test process.
vframe_add_test(host headless LIBS vservercore vdata vwire vlog vdencodecli)
add_dependencies(tst_host_headless vclient vframe vframe_skins)

vframe_add_test(server vserver LIBS vservercore vdata vwire vlog vdencodecli)

vframe_add_test(server vserver LIBS vservercore vdata vwire vlog vdencodecli)
vframe_add_test(server servercaches LIBS vservercore vdata vwire vlog vdencodecli)
vframe_add_test(server serverlimits LIBS vservercore vdata vwire vlog vdencodecli)

vframe_add_test(wire codec LIBS vwire)

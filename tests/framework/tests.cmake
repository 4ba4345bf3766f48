vframe_add_test(framework dispatcher LIBS vframe)
vframe_add_test(framework config LIBS vframe)
vframe_add_test(framework helpers LIBS vframe)

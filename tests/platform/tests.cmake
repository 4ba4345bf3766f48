# Platform libraries: data, log, quotes, messages, encoding.
vframe_add_test(platform dataset LIBS vdata)
vframe_add_test(platform bisect LIBS vdata)
vframe_add_test(platform sqlconfig LIBS vdata)
vframe_add_test(platform thread LIBS vdata)
vframe_add_test(platform pyt LIBS vdata)
vframe_add_test(platform log LIBS vlog)
# The test checks the line and function a logging category passes on.
target_compile_definitions(tst_platform_log PRIVATE QT_MESSAGELOGCONTEXT)
vframe_add_test(platform encode LIBS vdencodecli)
vframe_add_test(platform services LIBS vquot vmsg)

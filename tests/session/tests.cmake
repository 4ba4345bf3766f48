vframe_add_test(session clienthardinfo LIBS vframecore)
# The library is loaded at run time, never linked: build it with the test, and let the test read
# its error codes.
add_dependencies(tst_session_clienthardinfo HdTerminal)
target_include_directories(tst_session_clienthardinfo PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/terminal)
vframe_add_test(session business LIBS vframecore vservercore vwire vdencodecli SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)

vframe_add_test(connections connectionmgr LIBS vframecore vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)
vframe_add_test(connections pushfeed LIBS vframecore vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)

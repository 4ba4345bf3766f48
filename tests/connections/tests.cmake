vframe_add_test(connections connectionmgr LIBS vframe vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)
vframe_add_test(connections pushfeed LIBS vframe vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)

vframe_add_test(e2e tradeflow LIBS vframecore vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)

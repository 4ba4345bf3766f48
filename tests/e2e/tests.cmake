vframe_add_test(e2e tradeflow LIBS vframe vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)

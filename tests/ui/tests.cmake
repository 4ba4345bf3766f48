# Security search helper and finder against a logged-in client of a real back-end.
vframe_add_test(ui stockhelper LIBS vframe vservercore vwire SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h ${CMAKE_SOURCE_DIR}/tests/caches/stockviews.h)

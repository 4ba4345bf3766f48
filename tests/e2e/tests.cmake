vframe_add_test(e2e tradeflow LIBS vframecore vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)
vframe_add_test(e2e reconnect LIBS vframecore vservercore vwire SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)
target_include_directories(tst_e2e_reconnect PRIVATE ${CMAKE_SOURCE_DIR}/tests/server)
# Pushes the server had to drop for a client that stopped reading are noticed and fetched again.
vframe_add_test(e2e pushgap LIBS vframecore vservercore vwire vdencodecli SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)
target_include_directories(tst_e2e_pushgap PRIVATE ${CMAKE_SOURCE_DIR}/tests/server)
# A trader's session through the real windows: login window, workbench, order entry, skins.
vframe_add_test(e2e guiflow LIBS vclienthost vframe vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h ${CMAKE_SOURCE_DIR}/tests/common/workbenchfixture.h)
add_dependencies(tst_e2e_guiflow vtrade vframe_skins)
# The orders table in the real workbench: sorting, an order picked while others arrive, Delete.
vframe_add_test(e2e tablesflow LIBS vclienthost vframe vservercore vdatawidgets SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h ${CMAKE_SOURCE_DIR}/tests/common/workbenchfixture.h)
add_dependencies(tst_e2e_tablesflow vtrade vframe_skins)
# The order ticket of the real workbench typed into: prices kept as typed, checks before the
# question, Enter through the fields.
vframe_add_test(e2e ticketflow LIBS vclienthost vframe vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h ${CMAKE_SOURCE_DIR}/tests/common/workbenchfixture.h)
add_dependencies(tst_e2e_ticketflow vtrade vframe_skins)

# Tables, pickers and options: table layouts, the options dialog, combo boxes filled from caches.
vframe_add_test(ui tablemgr LIBS vframe SOURCES ${CMAKE_SOURCE_DIR}/tests/common/uifixture.h)
vframe_add_test(ui commonoption LIBS vframe SOURCES ${CMAKE_SOURCE_DIR}/tests/common/uifixture.h)
# The skin page switches between the delivered skins.
add_dependencies(tst_ui_commonoption vframe_skins)
vframe_add_test(ui controldatalink LIBS vframe SOURCES ${CMAKE_SOURCE_DIR}/tests/common/uifixture.h)

# Security search helper and finder against a logged-in client of a real back-end.
vframe_add_test(ui stockhelper LIBS vframe vservercore vwire SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h ${CMAKE_SOURCE_DIR}/tests/caches/stockviews.h)

# The live table model over a cache.
vframe_add_test(ui cachetablemodel LIBS vframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/cachefixture.h)
target_include_directories(tst_ui_cachetablemodel PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cache)

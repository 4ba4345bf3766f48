# Tables, pickers and options: table layouts, the options dialog, business timers, combo boxes
# filled from caches.
vframe_add_test(ui tablemgr LIBS vframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui/uifixture.h)
vframe_add_test(ui commonoption LIBS vframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui/uifixture.h)
vframe_add_test(ui biztimer LIBS vframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui/uifixture.h)
vframe_add_test(ui controldatalink LIBS vframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui/uifixture.h)

# Data widgets: the dataset table model, the widgets, the security edit, the live cache model.
vframe_add_test(datawidgets tablemodel LIBS vdatawidgets vdata)
vframe_add_test(datawidgets widgets LIBS vdatawidgets vdata)
vframe_add_test(datawidgets tableview LIBS vdatawidgets vdata)
vframe_add_test(datawidgets stockedit LIBS vdatawidgets)
vframe_add_test(datawidgets cachetablemodel LIBS vframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/cachefixture.h)
target_include_directories(tst_datawidgets_cachetablemodel PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cache)

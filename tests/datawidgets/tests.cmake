# Data widgets: the dataset table model, the widgets, the security edit.
vframe_add_test(datawidgets tablemodel LIBS vdatawidgets vdata)
vframe_add_test(datawidgets widgets LIBS vdatawidgets vdata)
vframe_add_test(datawidgets tableview LIBS vdatawidgets vdata)
vframe_add_test(datawidgets stockedit LIBS vdatawidgets)

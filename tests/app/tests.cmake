# The exported entry functions with the widget part.
vframe_add_test(app dispatcher LIBS vframe)

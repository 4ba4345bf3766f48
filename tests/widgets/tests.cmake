# Window framework: frames, dialogs, boxes, tooltips and overlays, driven by mouse and key events.
set(widgets_common ${CMAKE_CURRENT_SOURCE_DIR}/widgets/mousedrive.h)
vframe_add_test(widgets vwindow LIBS vframe SOURCES ${widgets_common})
vframe_add_test(widgets vdialog LIBS vframe SOURCES ${widgets_common})
vframe_add_test(widgets msgdlg LIBS vframe)
vframe_add_test(widgets inputbox LIBS vframe)
vframe_add_test(widgets passworddialog LIBS vframe)
vframe_add_test(widgets waitingfor LIBS vframe)
vframe_add_test(widgets countdown LIBS vframe vdata)
add_dependencies(tst_widgets_waitingfor vframe_skins)
vframe_add_test(widgets msgtooltip LIBS vframe)
vframe_add_test(widgets resizerhelper LIBS vframe SOURCES ${widgets_common})
# Business timers.
vframe_add_test(widgets biztimer LIBS vframe SOURCES ${CMAKE_SOURCE_DIR}/tests/common/uifixture.h)

# The client's GUI thread under a simulating server with many positions: longest event-loop gap
# beside an idle loop's, and the resident memory over the run. Drives the client's own main window.
add_executable(bench_gui ${CMAKE_CURRENT_LIST_DIR}/bench_gui.cpp)
target_link_libraries(bench_gui PRIVATE vclienthost vdatawidgets Qt5::Widgets)
vframe_warnings(bench_gui)
add_dependencies(bench_gui vtrade vserver systemdb vframe_skins)

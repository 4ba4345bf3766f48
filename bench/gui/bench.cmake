# The client's GUI thread under a simulating server with many positions: longest event-loop gap
# beside an idle loop's, and the resident memory over the run. Drives the client's own main window.
add_executable(bench_gui ${CMAKE_CURRENT_LIST_DIR}/bench_gui.cpp)
target_link_libraries(bench_gui PRIVATE vclienthost vdatawidgets Qt5::Widgets)
vframe_warnings(bench_gui)
add_dependencies(bench_gui vtrade vserver systemdb vframe_skins)

# Cold start: a fresh client logging in until its holdings table shows, beside the same answers
# received raw (the recorded conversation replayed on plain sockets).
add_executable(bench_coldstart ${CMAKE_CURRENT_LIST_DIR}/bench_coldstart.cpp)
target_link_libraries(bench_coldstart PRIVATE vclienthost vdatawidgets Qt5::Widgets Qt5::Network)
vframe_warnings(bench_coldstart)
add_dependencies(bench_coldstart vtrade vserver systemdb vframe_skins)

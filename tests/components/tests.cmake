# Module libraries for the loader: one sound, and one for each way a library can let it down.
# They land in <build>/bin, the application directory the loader looks in.
foreach(kind good noentry null refuse)
    add_library(tstmod_${kind} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/components/testmodule.cpp)
    target_link_libraries(tstmod_${kind} PRIVATE vframe)
    vframe_warnings(tstmod_${kind})
endforeach()
target_compile_definitions(tstmod_noentry PRIVATE TESTMODULE_KIND=1)
target_compile_definitions(tstmod_null PRIVATE TESTMODULE_KIND=2)
target_compile_definitions(tstmod_refuse PRIVATE TESTMODULE_KIND=3)

# Component configuration, module loading, wiring and the pane that frees its component.
vframe_add_test(components commgr LIBS vframe vservercore SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)
add_dependencies(tst_components_commgr tstmod_good tstmod_noentry tstmod_null tstmod_refuse)
# Dock pane and its title bar on their own.
vframe_add_test(components dockpane LIBS vframe)

# Installs the build into a temporary prefix, builds a module project and the installed example
# module against it and runs the installed server and client, the example module in a user's
# module folder. It installs whatever the build made, so it runs after the build.
vframe_add_test(install installed TIMEOUT 600)
add_dependencies(tst_install_installed vclient vserver vframe vtrade vframe_skins)
target_compile_definitions(tst_install_installed PRIVATE
    VFRAME_CMAKE_COMMAND="${CMAKE_COMMAND}"
    VFRAME_CMAKE_GENERATOR="${CMAKE_GENERATOR}"
    VFRAME_CXX_COMPILER="${CMAKE_CXX_COMPILER}"
    VFRAME_QT5_DIR="${Qt5_DIR}"
    VFRAME_BUILD_DIR="${CMAKE_BINARY_DIR}"
    VFRAME_MODULE_PROJECT="${CMAKE_CURRENT_SOURCE_DIR}/install/module"
    VFRAME_HEADER_LIST="${CMAKE_BINARY_DIR}/vframe-package/public-headers.txt"
    VFRAME_INSTALL_CMAKEDIR="${VFRAME_INSTALL_CMAKEDIR}"
    VFRAME_INSTALL_EXAMPLESDIR="${VFRAME_INSTALL_EXAMPLESDIR}")

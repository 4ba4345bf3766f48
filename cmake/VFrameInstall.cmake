# Installation layout, the way a Debian desktop program is laid out:
#
#   <prefix>/lib/vframe/            the application directory: what <build>/bin holds at run time
#                                   (executables, libvframe and the platform libraries, the libraries
#                                   loaded by name, data/Systemdb.db, skin/, the trade module), less
#                                   the tests and the development tools
#   <prefix>/bin/vclient, vserver   links into the application directory, so that the framework's
#                                   application path (the executable's resolved location) stays there
#   <prefix>/include/vframe/<folder>/x.h   the public headers, a deliberate list (vframe_public_headers)
#   <prefix>/<libdir>/cmake/vframe/ find_package(vframe 1): vframe::vframe and the platform libraries
#   <prefix>/share/vframe/examples/ the example module, as source
#   <prefix>/share/applications, share/icons   the desktop entry of the client
#   <prefix>/share/man/man1/        the manual pages vclient(1) and vserver(1)
#
# <libdir> is GNUInstallDirs' CMAKE_INSTALL_LIBDIR: lib/<multiarch> under /usr, lib elsewhere.
# Every file is installed by a rule of its own (vframe_install_app, vframe_install_library,
# vframe_public_headers); vframe_install() at the end of the top CMakeLists.txt names the targets.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VFRAME_INSTALL_APPDIR lib/vframe CACHE STRING "Application directory, relative to the prefix")
# The others follow GNUInstallDirs, which follows the prefix.
set(VFRAME_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
set(VFRAME_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vframe)
set(VFRAME_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vframe)
set(VFRAME_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DATADIR}/vframe/examples)

# Sets the run path of <target>, which lands in <subdir> of the application directory ("" for the
# directory itself): the framework's libraries are found relative to the file, never in the build.
function(_vframe_install_rpath target subdir)
    set(rpath "$ORIGIN")
    if(NOT subdir STREQUAL "")
        string(REGEX REPLACE "[^/]+" ".." up "${subdir}")
        set(rpath "$ORIGIN;$ORIGIN/${up}")
    endif()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()

# vframe_install_app(<target>... [SUBDIR <dir>]): an executable or a library loaded by name at run
# time, installed at its place in the application directory. An executable of the directory
# itself also gets its link in <prefix>/bin.
function(vframe_install_app)
    cmake_parse_arguments(A "" "SUBDIR" "" ${ARGN})
    if(NOT A_SUBDIR)
        set(A_SUBDIR "")
    endif()
    set(dest ${VFRAME_INSTALL_APPDIR})
    if(NOT A_SUBDIR STREQUAL "")
        set(dest ${dest}/${A_SUBDIR})
    endif()
    file(RELATIVE_PATH link_dir ${CMAKE_BINARY_DIR}/${VFRAME_INSTALL_BINDIR} ${CMAKE_BINARY_DIR}/${VFRAME_INSTALL_APPDIR})
    foreach(t ${A_UNPARSED_ARGUMENTS})
        if(NOT TARGET ${t})
            continue()
        endif()
        _vframe_install_rpath(${t} "${A_SUBDIR}")
        install(TARGETS ${t} RUNTIME DESTINATION ${dest} LIBRARY DESTINATION ${dest})
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "EXECUTABLE" AND A_SUBDIR STREQUAL "")
            set(link_target ${link_dir}/$<TARGET_FILE_NAME:${t}>)
            install(CODE "
                set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VFRAME_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${t}>\")
                message(STATUS \"Installing: \${link} -> ${link_target}\")
                file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VFRAME_INSTALL_BINDIR}\")
                file(REMOVE \"\${link}\")
                file(CREATE_LINK \"${link_target}\" \"\${link}\" SYMBOLIC)")
        endif()
    endforeach()
endfunction()

# vframe_install_library(<target>...): a shared library a module links, versioned (lib<name>.so.1
# with the major version as its SONAME), in the application directory and in the CMake package
# as vframe::<target>.
function(vframe_install_library)
    foreach(t ${ARGN})
        set_target_properties(${t} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
        _vframe_install_rpath(${t} "")
        # The include root comes with the target's own $<INSTALL_INTERFACE>.
        install(TARGETS ${t} EXPORT vframeTargets LIBRARY DESTINATION ${VFRAME_INSTALL_APPDIR})
    endforeach()
endfunction()

# vframe_public_headers(<root> <folder/header.h>...): headers of the source folder <root> that
# module authors include as "folder/header.h", installed as include/vframe/folder/header.h. The
# list is deliberate: a header not named here is not part of the public API, and no installed
# header may include it (tests/install compiles each installed header on its own).
function(vframe_public_headers root)
    foreach(h ${ARGN})
        if(NOT EXISTS ${root}/${h})
            message(FATAL_ERROR "vframe_public_headers: ${root}/${h} does not exist")
        endif()
        get_filename_component(dir ${h} DIRECTORY)
        install(FILES ${root}/${h} DESTINATION ${VFRAME_INSTALL_INCLUDEDIR}/${dir})
        set_property(GLOBAL APPEND PROPERTY VFRAME_PUBLIC_HEADER_LIST ${h})
    endforeach()
endfunction()

# Installs the data, the desktop entry, the example module and the CMake package. Called once,
# after every target of the build is defined.
function(vframe_install)
    if(TARGET vframe_tsan_qtlocks)
        install(TARGETS vframe_tsan_qtlocks LIBRARY DESTINATION ${VFRAME_INSTALL_APPDIR})
    endif()

    # The libraries a module links, and what the framework loads by name or runs.
    vframe_install_library(vlog vdencodecli vdata vquot vmsg vdatawidgets vframe)
    vframe_install_app(vclient vserver sysinfo HdTerminal vtrade)
    vframe_install_app(vskin_default vskin_dark SUBDIR skin)

    # The delivered system database, read-only for everyone but root.
    if(TARGET systemdb)
        install(FILES ${VFRAME_BIN_DIR}/data/Systemdb.db DESTINATION ${VFRAME_INSTALL_APPDIR}/data
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()

    # Desktop entry and icon of the client.
    if(TARGET vclient)
        install(FILES ${CMAKE_SOURCE_DIR}/cmake/install/vclient.desktop
                DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
        install(FILES ${CMAKE_SOURCE_DIR}/cmake/install/vclient.svg
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    endif()

    # The manual pages of the programs.
    foreach(program vclient vserver)
        if(TARGET ${program})
            install(FILES ${CMAKE_SOURCE_DIR}/docs/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        endif()
    endforeach()

    # The example module, as source a module author copies and builds against the package.
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/hellomodule DESTINATION ${VFRAME_INSTALL_EXAMPLESDIR})

    # The list of installed headers, for the installed-package test.
    get_property(headers GLOBAL PROPERTY VFRAME_PUBLIC_HEADER_LIST)
    list(SORT headers)
    list(JOIN headers "\n" text)
    file(WRITE ${CMAKE_BINARY_DIR}/vframe-package/public-headers.txt "${text}\n")

    # The package: imported targets with the installed include root, the version file, and the
    # config that finds the Qt components the headers use.
    install(EXPORT vframeTargets NAMESPACE vframe:: DESTINATION ${VFRAME_INSTALL_CMAKEDIR})
    set(gen ${CMAKE_BINARY_DIR}/vframe-package)
    set(VFRAME_QT_COMPONENTS "Core Gui Widgets Sql Network")
    configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/install/vframeConfig.cmake.in
        ${gen}/vframeConfig.cmake
        INSTALL_DESTINATION ${VFRAME_INSTALL_CMAKEDIR}
        PATH_VARS VFRAME_INSTALL_APPDIR VFRAME_INSTALL_EXAMPLESDIR)
    write_basic_package_version_file(${gen}/vframeConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${gen}/vframeConfig.cmake ${gen}/vframeConfigVersion.cmake DESTINATION ${VFRAME_INSTALL_CMAKEDIR})
endfunction()

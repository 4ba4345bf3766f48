# Installation layout, the way a Debian desktop program is laid out:
#
#   <prefix>/lib/vframe/            the application directory: what <build>/bin holds at run time
#                                   (executables, libvframe and the platform libraries, the libraries
#                                   loaded by name, data/Systemdb.db, skin/, modules/), less the tests
#   <prefix>/bin/vclient, vserver   links into the application directory, so that the framework's
#                                   application path (the executable's resolved location) stays there
#   <prefix>/include/vframe/<folder>/x.h   headers of the exported classes, for module authors
#   <prefix>/lib/cmake/vframe/      find_package(vframe): imported target vframe::vframe
#   <prefix>/share/applications, share/icons   the desktop entry of the client
#
# Every library and executable defined under src/, apps/, modules/ and skins/ is installed at its
# place relative to <build>/bin, so a new module or skin needs no rule of its own. A target that
# must not be installed sets the property VFRAME_NO_INSTALL.

include(CMakePackageConfigHelpers)

set(VFRAME_INSTALL_APPDIR lib/vframe CACHE STRING "Application directory, relative to the prefix")
set(VFRAME_INSTALL_BINDIR bin CACHE STRING "Folder of the executables' links, relative to the prefix")
set(VFRAME_INSTALL_INCLUDEDIR include/vframe CACHE STRING "Public headers, relative to the prefix")
set(VFRAME_INSTALL_CMAKEDIR lib/cmake/vframe CACHE STRING "CMake package files, relative to the prefix")
set(VFRAME_INSTALL_DATAROOTDIR share CACHE STRING "Desktop entry and icon, relative to the prefix")

# Source folders whose subfolders become <prefix>/include/vframe/<subfolder>.
set(VFRAME_HEADER_ROOTS ${CMAKE_SOURCE_DIR}/src/vframe ${CMAKE_SOURCE_DIR}/src/platform)
set(VFRAME_INSTALL_SOURCE_ROOTS src apps modules skins)

function(_vframe_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        _vframe_collect_targets(${sub} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Where a target's file lands below <build>/bin ("" for bin itself); sets found to FALSE when the
# target is built elsewhere.
function(_vframe_bin_subdir target out found)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    else()
        get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
    endif()
    if(NOT dir)
        set(dir ${VFRAME_BIN_DIR})
    endif()
    file(RELATIVE_PATH rel ${VFRAME_BIN_DIR} ${dir})
    if(rel MATCHES "^\\.\\.")
        set(${found} FALSE PARENT_SCOPE)
    else()
        set(${found} TRUE PARENT_SCOPE)
    endif()
    set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# Maps a folder of the source tree to its installed include folder; empty when it has none.
function(_vframe_include_dest srcdir out)
    set(result "")
    foreach(root ${VFRAME_HEADER_ROOTS})
        file(RELATIVE_PATH rel ${root} ${srcdir})
        if(NOT rel MATCHES "^\\.\\.")
            if(rel STREQUAL "")
                set(result ${VFRAME_INSTALL_INCLUDEDIR})
            else()
                set(result ${VFRAME_INSTALL_INCLUDEDIR}/${rel})
            endif()
            break()
        endif()
    endforeach()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Walks the public link interface of <target>. Object libraries are part of the library that
# links them, so their sources, include folders and links count as its own.
#   libs: our shared libraries a consumer links, Qt: Qt5 components, other: anything else
function(_vframe_public_closure target libs_out objs_out qt_out other_out)
    set(libs)
    set(objs)
    set(qt)
    set(other)
    set(queue ${target})
    set(seen)
    while(queue)
        list(POP_FRONT queue t)
        if(t IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${t})
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            list(APPEND libs ${t})
        elseif(type STREQUAL "OBJECT_LIBRARY")
            list(APPEND objs ${t})
        else()
            message(FATAL_ERROR "vframe install: ${target} links ${t} (${type}) publicly; only shared "
                "libraries can reach module authors.")
        endif()
        get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
        if(NOT deps)
            continue()
        endif()
        foreach(dep ${deps})
            if(dep MATCHES "^\\$<LINK_ONLY:")
                continue()
            elseif(dep MATCHES "^Qt5::(.+)$")
                list(APPEND qt ${CMAKE_MATCH_1})
            elseif(TARGET ${dep})
                get_target_property(imported ${dep} IMPORTED)
                if(imported)
                    list(APPEND other ${dep})
                else()
                    list(APPEND queue ${dep})
                endif()
            else()
                list(APPEND other ${dep})
            endif()
        endforeach()
    endwhile()
    list(REMOVE_DUPLICATES qt)
    list(REMOVE_DUPLICATES other)
    set(${libs_out} ${libs} PARENT_SCOPE)
    set(${objs_out} ${objs} PARENT_SCOPE)
    set(${qt_out} ${qt} PARENT_SCOPE)
    set(${other_out} ${other} PARENT_SCOPE)
endfunction()

# The headers module authors need: those of <targets> that declare something exported (an
# *_EXPORT macro), plus every header of ours they include, directly or not. Internal helpers
# and private records stay out unless an exported header needs them.
function(_vframe_public_headers out)
    set(incdirs)
    set(queue)
    foreach(t ${ARGN})
        get_target_property(srcs ${t} SOURCES)
        get_target_property(tdir ${t} SOURCE_DIR)
        get_target_property(dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
        if(dirs)
            list(APPEND incdirs ${dirs})
        endif()
        foreach(s ${srcs})
            if(NOT s MATCHES "\\.h$" OR s MATCHES "_p\\.h$")
                continue()
            endif()
            if(NOT IS_ABSOLUTE ${s})
                set(s ${tdir}/${s})
            endif()
            file(STRINGS ${s} exports REGEX "[A-Z]+_EXPORT")
            if(exports)
                list(APPEND queue ${s})
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES incdirs)
    set(headers)
    while(queue)
        list(POP_FRONT queue h)
        if(h IN_LIST headers)
            continue()
        endif()
        list(APPEND headers ${h})
        file(STRINGS ${h} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        get_filename_component(hdir ${h} DIRECTORY)
        foreach(line ${lines})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
            foreach(d ${hdir} ${incdirs})
                if(EXISTS ${d}/${name})
                    get_filename_component(found ${d}/${name} ABSOLUTE)
                    list(APPEND queue ${found})
                    break()
                endif()
            endforeach()
        endforeach()
    endwhile()
    set(${out} ${headers} PARENT_SCOPE)
endfunction()

# Installs the executables, libraries, data, headers and the CMake package. Called once, after
# every target of the build is defined.
function(vframe_install)
    file(RELATIVE_PATH exe_link_dir ${CMAKE_BINARY_DIR}/${VFRAME_INSTALL_BINDIR}
         ${CMAKE_BINARY_DIR}/${VFRAME_INSTALL_APPDIR})

    # Executables and libraries, at their place in the application directory.
    if(TARGET vframe_tsan_qtlocks)
        install(TARGETS vframe_tsan_qtlocks LIBRARY DESTINATION ${VFRAME_INSTALL_APPDIR})
    endif()
    _vframe_collect_targets(${CMAKE_SOURCE_DIR} all_targets)
    foreach(t ${all_targets})
        get_target_property(type ${t} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
            continue()
        endif()
        get_target_property(skip ${t} VFRAME_NO_INSTALL)
        get_target_property(tdir ${t} SOURCE_DIR)
        file(RELATIVE_PATH rel_src ${CMAKE_SOURCE_DIR} ${tdir})
        string(REGEX REPLACE "/.*" "" top "${rel_src}")
        if(skip OR NOT top IN_LIST VFRAME_INSTALL_SOURCE_ROOTS)
            continue()
        endif()
        _vframe_bin_subdir(${t} sub found)
        if(NOT found)
            message(FATAL_ERROR "vframe install: ${t} is not built below ${VFRAME_BIN_DIR}; set "
                "VFRAME_NO_INSTALL on it or build it into the application directory.")
        endif()
        set(dest ${VFRAME_INSTALL_APPDIR})
        set(rpath "$ORIGIN")
        if(NOT sub STREQUAL "")
            set(dest ${dest}/${sub})
            # Skins and modules in subfolders find the framework's libraries one level up or more.
            string(REGEX REPLACE "[^/]+" ".." up "${sub}")
            set(rpath "$ORIGIN;$ORIGIN/${up}")
        endif()
        set_target_properties(${t} PROPERTIES INSTALL_RPATH "${rpath}")
        install(TARGETS ${t} RUNTIME DESTINATION ${dest} LIBRARY DESTINATION ${dest})
        if(type STREQUAL "EXECUTABLE" AND sub STREQUAL "")
            set(link_target ${exe_link_dir}/$<TARGET_FILE_NAME:${t}>)
            install(CODE "
                set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VFRAME_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${t}>\")
                message(STATUS \"Installing: \${link} -> ${link_target}\")
                file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VFRAME_INSTALL_BINDIR}\")
                file(REMOVE \"\${link}\")
                file(CREATE_LINK \"${link_target}\" \"\${link}\" SYMBOLIC)")
        endif()
    endforeach()

    # The delivered system database, read-only for everyone but root.
    if(TARGET systemdb)
        install(FILES ${VFRAME_BIN_DIR}/data/Systemdb.db DESTINATION ${VFRAME_INSTALL_APPDIR}/data
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()

    # Desktop entry and icon of the client.
    if(TARGET vclient)
        install(FILES ${CMAKE_SOURCE_DIR}/cmake/install/vclient.desktop
                DESTINATION ${VFRAME_INSTALL_DATAROOTDIR}/applications)
        install(FILES ${CMAKE_SOURCE_DIR}/cmake/install/vclient.svg
                DESTINATION ${VFRAME_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
    endif()

    # Headers and the package of the framework library, for module authors.
    _vframe_public_closure(vframe libs objs qt other)
    if(other)
        message(FATAL_ERROR "vframe install: the framework's link interface names ${other}, which the "
            "installed package cannot provide.")
    endif()
    _vframe_public_headers(headers ${libs} ${objs})
    set(dests)
    foreach(h ${headers})
        get_filename_component(hdir ${h} DIRECTORY)
        _vframe_include_dest(${hdir} dest)
        if(dest STREQUAL "")
            message(FATAL_ERROR "vframe install: public header ${h} lies outside ${VFRAME_HEADER_ROOTS}.")
        endif()
        get_filename_component(name ${h} NAME)
        if("${dest}/${name}" IN_LIST dests)
            message(FATAL_ERROR "vframe install: two public headers install as ${dest}/${name}.")
        endif()
        list(APPEND dests ${dest}/${name})
        install(FILES ${h} DESTINATION ${dest})
    endforeach()

    _vframe_write_package("${libs}" "${objs}" "${qt}")
endfunction()

# Writes vframeConfig.cmake and the imported targets: one per shared library in the framework's
# public link interface, with the include folders and links the build tree gives it.
function(_vframe_write_package libs objs qt)
    file(RELATIVE_PATH to_prefix ${CMAKE_BINARY_DIR}/${VFRAME_INSTALL_CMAKEDIR} ${CMAKE_BINARY_DIR})
    string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
    set(content "# Imported targets of the installed vframe libraries (generated).\n")
    string(APPEND content "get_filename_component(_vframe_prefix \"\${CMAKE_CURRENT_LIST_DIR}/${to_prefix}\" ABSOLUTE)\n")
    # Found through a link such as /lib -> /usr/lib: the headers are still under the real prefix.
    if(IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
        string(APPEND content
            "get_filename_component(_vframe_here \"\${CMAKE_CURRENT_LIST_DIR}\" REALPATH)\n"
            "get_filename_component(_vframe_orig \"${CMAKE_INSTALL_PREFIX}/${VFRAME_INSTALL_CMAKEDIR}\" REALPATH)\n"
            "if(_vframe_here STREQUAL _vframe_orig)\n"
            "    set(_vframe_prefix \"${CMAKE_INSTALL_PREFIX}\")\n"
            "endif()\n")
    endif()
    foreach(lib ${libs})
        # Include folders and links of the library and of the object libraries it carries.
        set(members ${lib})
        get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
        foreach(o ${objs})
            if(deps AND o IN_LIST deps)
                list(APPEND members ${o})
            endif()
        endforeach()
        set(incs)
        set(links)
        foreach(m ${members})
            get_target_property(dirs ${m} INTERFACE_INCLUDE_DIRECTORIES)
            # A library may take all its include folders from the object library it carries.
            if(NOT dirs)
                set(dirs)
            endif()
            foreach(d ${dirs})
                _vframe_include_dest(${d} dest)
                if(NOT dest STREQUAL "")
                    list(APPEND incs "\${_vframe_prefix}/${dest}")
                endif()
            endforeach()
            get_target_property(mdeps ${m} INTERFACE_LINK_LIBRARIES)
            if(NOT mdeps)
                set(mdeps)
            endif()
            foreach(dep ${mdeps})
                if(dep MATCHES "^\\$<LINK_ONLY:" OR dep IN_LIST objs)
                    continue()
                elseif(dep IN_LIST libs)
                    list(APPEND links vframe::${dep})
                else()
                    list(APPEND links ${dep})
                endif()
            endforeach()
        endforeach()
        list(REMOVE_DUPLICATES incs)
        list(REMOVE_DUPLICATES links)
        _vframe_bin_subdir(${lib} sub found)
        set(libdir ${VFRAME_INSTALL_APPDIR})
        if(NOT sub STREQUAL "")
            set(libdir ${libdir}/${sub})
        endif()
        string(APPEND content "
if(NOT TARGET vframe::${lib})
    add_library(vframe::${lib} SHARED IMPORTED)
    set_target_properties(vframe::${lib} PROPERTIES
        IMPORTED_LOCATION \"\${_vframe_prefix}/${libdir}/$<TARGET_FILE_NAME:${lib}>\"
        IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:${lib}>\"
        INTERFACE_INCLUDE_DIRECTORIES \"${incs}\"
        INTERFACE_LINK_LIBRARIES \"${links}\"
        INTERFACE_COMPILE_FEATURES cxx_std_17)
endif()
")
    endforeach()
    string(APPEND content "set(VFRAME_APP_DIR \"\${_vframe_prefix}/${VFRAME_INSTALL_APPDIR}\")\n")
    string(APPEND content "unset(_vframe_prefix)\nunset(_vframe_here)\nunset(_vframe_orig)\n")
    set(gen ${CMAKE_BINARY_DIR}/vframe-package)
    file(GENERATE OUTPUT ${gen}/vframeTargets.cmake CONTENT "${content}")

    set(VFRAME_QT_COMPONENTS ${qt})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/install/vframeConfig.cmake.in ${gen}/vframeConfig.cmake @ONLY)
    write_basic_package_version_file(${gen}/vframeConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${gen}/vframeConfig.cmake ${gen}/vframeConfigVersion.cmake ${gen}/vframeTargets.cmake
            DESTINATION ${VFRAME_INSTALL_CMAKEDIR})
endfunction()

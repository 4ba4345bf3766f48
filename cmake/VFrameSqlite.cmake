# SQLite for the code that writes through the QtSql connection's own handle. That handle belongs
# to the SQLite library Qt's driver plugin loaded, so both must be one and the same library:
# two copies in one process would each keep their own locks and caches over the same file.
find_package(SQLite3 REQUIRED)

function(vframe_check_qt_sqlite)
    get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
    execute_process(COMMAND ${qmake} -query QT_INSTALL_PLUGINS
        OUTPUT_VARIABLE plugins OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    set(plugin ${plugins}/sqldrivers/libqsqlite.so)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${plugin})
        message(FATAL_ERROR "Qt's SQLite driver (libqsqlite.so) was not found under '${plugins}/sqldrivers'. "
            "Install libqt5sql5-sqlite (scripts/setup.sh does).")
    endif()
    execute_process(COMMAND ldd ${plugin} OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT deps MATCHES "libsqlite3[^ \t]* => ([^ \t\n]+)")
        message(FATAL_ERROR "Qt's SQLite driver ${plugin} does not load a shared libsqlite3 (it carries its "
            "own SQLite). vframe writes through the driver's handle and needs the driver built against the "
            "system SQLite (${SQLite3_LIBRARY}).")
    endif()
    file(REAL_PATH ${CMAKE_MATCH_1} driver_sqlite)
    file(REAL_PATH ${SQLite3_LIBRARY} our_sqlite)
    if(NOT driver_sqlite STREQUAL our_sqlite)
        message(FATAL_ERROR "Qt's SQLite driver ${plugin} uses ${driver_sqlite}, but the build found "
            "${our_sqlite} (SQLite3_LIBRARY). Both must be the same library: point SQLite3_LIBRARY and "
            "SQLite3_INCLUDE_DIR at the SQLite the driver loads.")
    endif()
    message(STATUS "Qt's SQLite driver uses the same SQLite: ${our_sqlite}")
endfunction()
vframe_check_qt_sqlite()

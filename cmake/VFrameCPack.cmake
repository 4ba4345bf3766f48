# A Debian package of everything `cmake --install` lays out (scripts/package.sh builds it).
# The libraries in the application directory are the package's own; dpkg-shlibdeps derives the
# dependencies on Qt, SQLite and the C++ run time from what the binaries link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vframe)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vframe developers")
set(CPACK_PACKAGE_CONTACT "vframe developers <dev@vframe.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop trading client framework, host client and back-end")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "vframe is the framework of a desktop trading client for securities and futures accounts. The "
    "package holds the client (vclient), the trading back-end (vserver) with its demo data and "
    "simulated market, the framework and platform libraries, the system database, and the headers "
    "and CMake package for building business modules.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VFRAME_BIN_DIR})
# Loaded at run time, so no binary links them: the SQL driver the configuration databases
# are read with, and fonts for the client's Chinese texts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)

# The installed library: targets, headers, the CMake package, pkg-config and
# the Debian packages. Components: runtime (shared libraries), dev (headers,
# link-time files, CMake package, zkplugins.pc) and tools (zk_install_tool).
include(CMakePackageConfigHelpers)

# The soname's number counts ABI breaks, not releases: 2 since the library
# exports only its public API (hidden visibility), which took the internal
# symbols that libZkPlugins.so.1 exported away; 3 since 1.5.0, whose request
# queue changed AbstractDriver's layout and whose catalogue and session
# changed PropertyInfo's, BusSession::ValueUpdate's and Statistics'; 4 since
# 1.6.0, whose questions asked on a borrowed thread added virtual functions to
# zkIOInterface and changed the layout of SessionThread and the TCP link. Raise it, and with it the
# runtime package's name, whenever a release removes or changes an exported
# symbol or the layout of an exported class.
set(ZK_SOVERSION 4)
set_target_properties(ZkPlugins PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${ZK_SOVERSION}
    EXPORT_NAME ZkPlugins)
if(TARGET ZkVireoProtocol)
    set_target_properties(ZkVireoProtocol PROPERTIES EXPORT_NAME VireoProtocol)
endif()
target_include_directories(ZkPlugins INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${ZK_INSTALL_INCLUDEDIR}>)
target_include_directories(ZkVireoProtocol INTERFACE $<INSTALL_INTERFACE:${ZK_INSTALL_INCLUDEDIR}>)
# A sanitized library needs the sanitizer runtimes in every program linking it.
set(ZK_PC_EXTRA_LIBS "")
if(ZK_SANITIZE)
    target_link_options(ZkPlugins INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
    set(ZK_PC_EXTRA_LIBS " -fsanitize=address,undefined")
endif()

install(TARGETS ZkPlugins ZkVireoProtocol EXPORT ZkPluginsTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

# The public headers only (each folder's zk_public_headers()), the export
# header, and the framing library's headers, which the RS485 link's uses.
get_target_property(zk_public_headers ZkPlugins ZK_PUBLIC_HEADERS)
get_target_property(zk_plugins_build ZkPlugins BINARY_DIR)
install(FILES ${zk_public_headers} ${zk_plugins_build}/include/ZkPlugins/zkplugins_export.h
    DESTINATION ${ZK_INSTALL_INCLUDEDIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/StandardSoftware/Libs/VireoProtocol/
    DESTINATION ${ZK_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")

install(EXPORT ZkPluginsTargets NAMESPACE ZkPlugins:: DESTINATION ${ZK_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZkPluginsConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/ZkPluginsConfig.cmake
    INSTALL_DESTINATION ${ZK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZkPluginsConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZkPluginsConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ZkPluginsConfigVersion.cmake
    DESTINATION ${ZK_INSTALL_CMAKEDIR} COMPONENT dev)

# yaml-cpp is the library's own business; a static library hands it to the
# program's link.
if(BUILD_SHARED_LIBS)
    set(ZK_PC_REQUIRES "")
    set(ZK_PC_REQUIRES_PRIVATE "Requires.private: yaml-cpp\n")
else()
    set(ZK_PC_REQUIRES " yaml-cpp")
    set(ZK_PC_REQUIRES_PRIVATE "")
endif()
# Relative to the .pc file, so the same file works in any prefix.
file(RELATIVE_PATH ZK_PC_TO_PREFIX "/zk/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/zk")
string(REGEX REPLACE "/$" "" ZK_PC_TO_PREFIX "${ZK_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zkplugins.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zkplugins.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zkplugins.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Debian packages: cpack -G DEB in the build tree (configure with
# -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr for a shared runtime).
set(CPACK_PACKAGE_NAME ${ZK_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Quarlen")
set(CPACK_PACKAGE_CONTACT "zk-test maintainers <zk-test@quarlen.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Device library and tools for Quarlen's ZK5 control unit")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION science)

set(zk_runtime_package libzkplugins${ZK_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${zk_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "ZkPlugins device library for Quarlen's ZK5 control unit\nThe links, drivers, process control, firmware loader client and discovery,\nand the framing library libVireoProtocol.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzkplugins-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "ZkPlugins device library, development files\nHeaders under include/ZkPlugins, the CMake package ZkPlugins and zkplugins.pc.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zkplugins-tools)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Tools for Quarlen's ZK5 control unit\nConsole: zk-test, zk-scan, zk-sim, zk-flash and zk-discover;\ngraphical: zk-panel. Manual pages and bash completions for each.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zkplugins)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python module zkplugins for Quarlen's ZK5 control unit\nControl units, their modules, polling, recycling and firmware loading from\nPython scripts, for Debian's python3, with its type stub.")
if(ZK_PYTHON)
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()

# Between our packages: exact versions. System libraries: dpkg-shlibdeps, which
# finds our own libraries in the build tree.
set(zk_exact "${zk_runtime_package} (= ${PROJECT_VERSION}-1)")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${zk_exact}, qt6-base-dev, qt6-serialport-dev, libyaml-cpp-dev")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${zk_exact}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
# The extension is built for one minor version of Debian's python3.
set(zk_python_depends "python3")
if(ZK_PYTHON)
    math(EXPR zk_python_next_minor "${Python3_VERSION_MINOR} + 1")
    set(zk_python_depends "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${zk_python_next_minor})")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${zk_exact}, ${zk_python_depends}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/StandardSoftware/Libs/ZkPlugins
    ${CMAKE_BINARY_DIR}/StandardSoftware/Libs/VireoProtocol)
find_program(ZK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT ZK_DPKG_SHLIBDEPS)
    # Without dpkg-dev: the Qt and yaml-cpp libraries of Debian 12 by name.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
    set(zk_qt_runtime "libqt6core6 (>= 6.4), libqt6network6 (>= 6.4), libqt6serialport6 (>= 6.4), libqt6gui6 (>= 6.4), libyaml-cpp0.7")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${zk_qt_runtime}")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${zk_exact}, ${zk_python_depends}, ${zk_qt_runtime}")
    # zk-panel adds the widgets and the charts.
    set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
        "${zk_exact}, ${zk_qt_runtime}, libqt6widgets6 (>= 6.4), libqt6charts6 (>= 6.4)")
endif()
# The Tango device server, where libtango was found (tools/zk-tango).
if(TARGET zk-tango)
    list(APPEND CPACK_COMPONENTS_ALL tango)
    set(CPACK_DEBIAN_TANGO_PACKAGE_NAME zkplugins-tango)
    set(CPACK_COMPONENT_TANGO_DESCRIPTION
        "Tango device server for Quarlen's ZK5 control unit\nzk-tango: control units and their modules as Tango devices, with the\nsystemd template unit zk-tango@.service (not enabled).")
    set(CPACK_DEBIAN_TANGO_PACKAGE_DEPENDS "${zk_exact}")
    set(CPACK_DEBIAN_TANGO_PACKAGE_SHLIBDEPS ${CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS})
    if(NOT ZK_DPKG_SHLIBDEPS)
        set(CPACK_DEBIAN_TANGO_PACKAGE_DEPENDS "${zk_exact}, ${zk_qt_runtime}, libtango9")
    endif()
endif()
# The web service (tools/zk-web): its page loads Debian's dygraphs at run
# time, and its history needs Qt's SQLite driver, which no library links.
if(TARGET zk-web)
    list(APPEND CPACK_COMPONENTS_ALL web)
    set(CPACK_DEBIAN_WEB_PACKAGE_NAME zkplugins-web)
    set(CPACK_COMPONENT_WEB_DESCRIPTION
        "Web service for Quarlen's ZK5 control units\nzk-web: records every polled value in SQLite and serves a web page with live\nvalues and history, a JSON API and Prometheus metrics; with the systemd unit\nzk-web.service (not enabled).")
    set(CPACK_DEBIAN_WEB_PACKAGE_DEPENDS "${zk_exact}, libjs-dygraphs, libqt6sql6-sqlite")
    set(CPACK_DEBIAN_WEB_PACKAGE_SHLIBDEPS ${CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS})
    if(NOT ZK_DPKG_SHLIBDEPS)
        set(CPACK_DEBIAN_WEB_PACKAGE_DEPENDS
            "${zk_exact}, libjs-dygraphs, libqt6sql6-sqlite, ${zk_qt_runtime}, libqt6sql6 (>= 6.4)")
    endif()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/ZkDebianFiles.cmake)
include(CPack)

# Install locations and the one helper every tool uses to join the tools
# package, with its manual page and completion:  zk_install_tool(<target>...)
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/ZkManuals.cmake)

# Headers go flat into include/ZkPlugins/: consumers write
# #include <ZkPlugins/commondriver.h>, or "commondriver.h" with that folder on
# the include path (the exported target puts both on it).
set(ZK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ZkPlugins)
set(ZK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZkPlugins)

# Installed programs outside the system folders find the libraries next to them.
list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" zk_system_libdir)
if(zk_system_libdir EQUAL -1)
    file(RELATIVE_PATH zk_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(CMAKE_INSTALL_RPATH "\$ORIGIN/${zk_bin_to_lib}")
endif()

function(zk_install_tool)
    install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    zk_add_tool_documents(${ARGN})
endfunction()

# What Debian expects in every package beyond the program files, so that
# lintian finds no errors: a copyright file and a changelog in
# share/doc/<package>, stripped binaries, and the ldconfig trigger of the
# library package. Included by ZkPackaging.cmake once the package names are
# set; it reads them, so a renamed package keeps its files.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

find_program(ZK_GZIP gzip)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(ZK_DEB_PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    if(NOT ZK_DEB_PACKAGE OR NOT ZK_GZIP)
        continue()
    endif()
    set(docs ${CMAKE_CURRENT_BINARY_DIR}/debian/${ZK_DEB_PACKAGE})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${docs}/changelog.Debian @ONLY)
    # As Debian compresses it: the highest level, no name or time inside.
    execute_process(COMMAND ${ZK_GZIP} -9nf ${docs}/changelog.Debian)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${docs}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZK_DEB_PACKAGE} COMPONENT ${component})
endforeach()

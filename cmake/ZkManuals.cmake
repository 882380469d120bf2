# Manual pages (section 1) and bash completions of the tools, made at build
# time from each tool's --help and a text beside its sources
# (<tool>.man.txt; see ZkToolDocuments.cmake), installed with the tool in the
# tools component:
#   zk_add_tool_documents(<target>... [COMPONENT <component>])   (default: tools)
# zk_install_tool() calls it, so every tool of the package has both (a tool
# without its text gets a warning here, and the package test fails). The
# desktop entry and icon of zk-panel come with zk_install_desktop_entry().
set(ZK_TOOL_DOCUMENTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZkToolDocuments.cmake)
set(ZK_INSTALL_COMPLETIONSDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

function(zk_add_tool_documents)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "COMPONENT" "")
    if(NOT arg_COMPONENT)
        set(arg_COMPONENT tools)
    endif()
    if(CMAKE_CROSSCOMPILING)
        # The pages come from running the tools.
        message(STATUS "Cross-compiling: no manual pages or completions for ${arg_UNPARSED_ARGUMENTS}")
        return()
    endif()
    foreach(tool IN LISTS arg_UNPARSED_ARGUMENTS)
        get_target_property(source_dir ${tool} SOURCE_DIR)
        set(extra ${source_dir}/${tool}.man.txt)
        if(NOT EXISTS ${extra})
            # The package test (tests/package) fails for a tool without a page.
            message(WARNING "${tool} has no ${tool}.man.txt beside its sources: no manual page or completion")
            continue()
        endif()
        set(out ${PROJECT_BINARY_DIR}/documents)
        add_custom_command(OUTPUT ${out}/${tool}.1.gz ${out}/${tool}.bash
            COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
            COMMAND ${CMAKE_COMMAND} -DTOOL=${tool} -DPROGRAM=$<TARGET_FILE:${tool}> -DEXTRA=${extra}
                    -DPACKAGE=${ZK_PACKAGE_NAME} -DVERSION=${PROJECT_VERSION} -DMANUAL=${out}/${tool}.1.gz
                    -DCOMPLETION=${out}/${tool}.bash -P ${ZK_TOOL_DOCUMENTS_SCRIPT}
            DEPENDS ${tool} ${extra} ${ZK_TOOL_DOCUMENTS_SCRIPT}
            COMMENT "Manual page and completion of ${tool}"
            VERBATIM)
        add_custom_target(${tool}-documents ALL DEPENDS ${out}/${tool}.1.gz ${out}/${tool}.bash)
        install(FILES ${out}/${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${arg_COMPONENT})
        install(FILES ${out}/${tool}.bash DESTINATION ${ZK_INSTALL_COMPLETIONSDIR}
            RENAME ${tool} COMPONENT ${arg_COMPONENT})
    endforeach()
endfunction()

# <tool>.desktop and <tool>.svg beside the tool's sources.
function(zk_install_desktop_entry tool)
    get_target_property(source_dir ${tool} SOURCE_DIR)
    install(FILES ${source_dir}/${tool}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tools)
    install(FILES ${source_dir}/${tool}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT tools)
endfunction()

# Writes a tool's manual page (section 1) and its bash completion from what
# the tool itself prints for --help, plus a small text of its own beside the
# tool's sources (<tool>.man.txt). One source, so the manual and the
# completion cannot drift from the options the tool takes. Run at build time
# by zk_add_tool_documents() (cmake/ZkManuals.cmake):
#
#   cmake -DTOOL=zk-scan -DPROGRAM=/path/zk-scan -DEXTRA=/src/zk-scan.man.txt
#         -DPACKAGE=zkplugins -DVERSION=1.5.0 -DMANUAL=zk-scan.1.gz
#         -DCOMPLETION=zk-scan.bash -P ZkToolDocuments.cmake
#
# The page's footer names the package and its version; a tool that reports a
# version of its own with --version (zk-test) gets that one instead.
#
# Besides "Options:" and "Arguments:", the help may have sections of further
# options ("Tango options:", for options a library takes on the tool's
# behalf); they go into the page and the completion alike. An option written
# with its value glued on ("-file=<file>") is completed as such.
#
# The text file: a first line "summary: <what the tool does>" (the NAME
# line), then sections headed "[SECTION NAME]" that follow OPTIONS, and an
# optional "[complete]" section for the completion. In a section a blank line
# ends a paragraph, a line indented by four spaces is shown as written
# (examples), and "TERM :: TEXT" is a tagged paragraph (exit codes). In
# "[complete]" each line is "NAMES = KIND": option names (or a positional
# argument's name) and file, serial (the serial ports there are, /dev/ttyS*,
# ttyUSB*, ttyACM* and /dev/pts/*, else files), host, or words: A B C.
cmake_minimum_required(VERSION 3.16)

foreach(variable TOOL PROGRAM EXTRA PACKAGE VERSION MANUAL COMPLETION)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "ZkToolDocuments.cmake needs -D${variable}=...")
    endif()
endforeach()

# --help must work without a display, a sanitizer's leak report or a terminal.
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{ASAN_OPTIONS} detect_leaks=0)
set(ENV{COLUMNS} 80)
execute_process(COMMAND "${PROGRAM}" --help
    OUTPUT_VARIABLE help ERROR_VARIABLE help_errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT help MATCHES "^Usage: ")
    message(FATAL_ERROR "${PROGRAM} --help gave status ${status}:\n${help}${help_errors}")
endif()
file(READ "${EXTRA}" extra)

execute_process(COMMAND "${PROGRAM}" --version
    OUTPUT_VARIABLE version_output ERROR_VARIABLE version_errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version_output MATCHES "^${TOOL} ([^ \n]+)\n")
    message(FATAL_ERROR "${PROGRAM} --version gave status ${status}:\n${version_output}${version_errors}")
endif()
if(CMAKE_MATCH_1 STREQUAL VERSION)
    set(footer "${PACKAGE} ${VERSION}")
else()
    set(footer "${TOOL} ${CMAKE_MATCH_1}")
endif()

# Text for troff: backslashes kept, every hyphen a minus sign (so that
# options and names copy as typed), no line taken for a request.
function(zk_troff_text out text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
    string(REPLACE "\n." "\n\\&." text "${text}")
    string(REPLACE "\n'" "\n\\&'" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# "-s, --serial <serial port name>" -> bold names, italic value.
function(zk_troff_spec out spec)
    zk_troff_text(spec "${spec}")
    string(REGEX REPLACE "<([^>]*)>" "\\\\fI\\1\\\\fR" spec "${spec}")
    string(REGEX REPLACE "(^|, )((\\\\-)+[A-Za-z0-9?]((\\\\-)?[A-Za-z0-9])*)" "\\1\\\\fB\\2\\\\fR" spec "${spec}")
    set(${out} "${spec}" PARENT_SCOPE)
endfunction()

# The lines of a text, one by one, without CMake's list rules (the texts hold
# semicolons and brackets).
macro(zk_next_line text line)
    string(FIND "${${text}}" "\n" zk_newline)
    if(zk_newline EQUAL -1)
        set(${line} "${${text}}")
        set(${text} "")
    else()
        string(SUBSTRING "${${text}}" 0 ${zk_newline} ${line})
        math(EXPR zk_newline "${zk_newline} + 1")
        string(SUBSTRING "${${text}}" ${zk_newline} -1 ${text})
    endif()
endmacro()

string(TOUPPER "${TOOL}" title)
set(synopsis "")
set(description "")
set(sections "")     # OPTIONS and ARGUMENTS, in troff
set(options "")      # every option name, for the completion
set(valued "")       # option names that take a value, "|"-joined per entry
set(arguments "")    # positional argument names, in order
set(state "usage")
set(entry_spec "")
set(entry_text "")

macro(zk_flush_entry)
    if(NOT entry_spec STREQUAL "")
        zk_troff_spec(spec_troff "${entry_spec}")
        zk_troff_text(text_troff "${entry_text}")
        string(APPEND sections ".TP\n${spec_troff}\n${text_troff}\n")
        if(state STREQUAL "options")
            string(REGEX MATCHALL "(^|, )-[-A-Za-z0-9?]+=?" names "${entry_spec}")
            set(entry_names "")
            foreach(name IN LISTS names)
                string(REGEX REPLACE "^, " "" name "${name}")
                list(APPEND options "${name}")
                list(APPEND entry_names "${name}")
            endforeach()
            if(entry_spec MATCHES "<")
                list(JOIN entry_names "|" joined)
                list(APPEND valued "${joined}")
            endif()
        else()
            list(APPEND arguments "${entry_spec}")
        endif()
    endif()
    set(entry_spec "")
    set(entry_text "")
endmacro()

set(rest "${help}")
while(NOT rest STREQUAL "")
    zk_next_line(rest line)
    if(state STREQUAL "usage")
        string(REGEX REPLACE "^Usage: [^ ]+ ?" "" usage_rest "${line}")
        zk_troff_text(usage_rest "${usage_rest}")
        string(REGEX REPLACE "\\[options\\]" "[\\\\fIoptions\\\\fR]" usage_rest "${usage_rest}")
        zk_troff_text(tool_name "${TOOL}")
        set(synopsis ".B ${tool_name}\n${usage_rest}\n")
        set(state "description")
    elseif(line MATCHES "^(([A-Z][a-z]+ )?[Oo]ptions):$")
        zk_flush_entry()
        set(state "options")
        string(TOUPPER "${CMAKE_MATCH_1}" heading)
        string(APPEND sections ".SH ${heading}\n")
    elseif(line STREQUAL "Arguments:")
        zk_flush_entry()
        set(state "arguments")
        string(APPEND sections ".SH ARGUMENTS\n")
    elseif(state STREQUAL "description")
        if(NOT line STREQUAL "")
            zk_troff_text(line "${line}")
            string(APPEND description ".PP\n${line}\n")
        endif()
    elseif(line MATCHES "^  [^ ]")
        zk_flush_entry()
        string(SUBSTRING "${line}" 2 -1 line)
        string(FIND "${line}" "  " gap)
        if(gap EQUAL -1)
            set(entry_spec "${line}")
        else()
            string(SUBSTRING "${line}" 0 ${gap} entry_spec)
            string(SUBSTRING "${line}" ${gap} -1 entry_text)
            string(STRIP "${entry_text}" entry_text)
        endif()
    elseif(line MATCHES "^ +[^ ]")
        string(STRIP "${line}" line)
        string(APPEND entry_text " ${line}")
    endif()
endwhile()
zk_flush_entry()
list(REMOVE_DUPLICATES options)

# The tool's own sections, and its completion hints.
set(name_line "")
set(own "")
set(hints "")
set(own_state "")
set(in_example FALSE)
set(rest "${extra}")
while(NOT rest STREQUAL "")
    zk_next_line(rest line)
    if(line MATCHES "^    " AND NOT own_state STREQUAL "complete")
        string(SUBSTRING "${line}" 4 -1 line)
        zk_troff_text(line "${line}")
        if(NOT in_example)
            string(APPEND own ".PP\n.RS 4\n.nf\n")
            set(in_example TRUE)
        endif()
        string(APPEND own "${line}\n")
        continue()
    endif()
    if(in_example)
        string(APPEND own ".fi\n.RE\n")
        set(in_example FALSE)
    endif()
    if(line MATCHES "^summary: (.*)$")
        zk_troff_text(name_line "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^\\[complete\\]$")
        set(own_state complete)
    elseif(line MATCHES "^\\[(.+)\\]$")
        set(own_state section)
        string(APPEND own ".SH ${CMAKE_MATCH_1}\n")
        set(paragraph FALSE)
    elseif(own_state STREQUAL "complete")
        if(line MATCHES "^(.+[^ ]) += +(.+)$")
            # a tab between: option names may end with "=" themselves
            list(APPEND hints "${CMAKE_MATCH_1}\t${CMAKE_MATCH_2}")
        endif()
    elseif(line STREQUAL "")
        set(paragraph FALSE)
    elseif(line MATCHES "^([^ ]|[^ ].*[^ ]) :: (.+)$")
        zk_troff_text(term "${CMAKE_MATCH_1}")
        zk_troff_text(text "${CMAKE_MATCH_2}")
        string(APPEND own ".TP\n.B ${term}\n${text}\n")
        set(paragraph TRUE)
    else()
        zk_troff_text(line "${line}")
        if(NOT paragraph)
            string(APPEND own ".PP\n")
            set(paragraph TRUE)
        endif()
        string(APPEND own "${line}\n")
    endif()
endwhile()
if(in_example)
    string(APPEND own ".fi\n.RE\n")
endif()
if(name_line STREQUAL "")
    message(FATAL_ERROR "${EXTRA}: the first line must be \"summary: ...\"")
endif()

zk_troff_text(tool_troff "${TOOL}")
set(page ".\\\" Generated from ${TOOL} --help and ${TOOL}.man.txt; edit those.\n")
zk_troff_text(footer "${footer}")
string(APPEND page ".TH ${title} 1 \"\" \"${footer}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${tool_troff} \\- ${name_line}\n")
string(APPEND page ".SH SYNOPSIS\n${synopsis}")
string(APPEND page ".SH DESCRIPTION\n${description}")
string(APPEND page "${sections}${own}")

get_filename_component(manual_dir "${MANUAL}" DIRECTORY)
get_filename_component(manual_name "${MANUAL}" NAME)
string(REGEX REPLACE "\\.gz$" "" plain_name "${manual_name}")
file(WRITE "${manual_dir}/${plain_name}" "${page}")
# As Debian ships manual pages: gzip at the highest level, without a name or time.
execute_process(COMMAND gzip -9nf "${manual_dir}/${plain_name}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${plain_name} failed")
endif()

# The completion: options by prefix, and for an option's value (or a
# positional argument) what its hint says; values without a hint get nothing
# offered, so that a number is not completed as a file name.

# "--port" is also given as "--port=9876", which bash hands over as the
# words "--port", "=" and "9876"; an option with its value glued on
# ("-file=") is only ever given that way.
function(zk_case_pattern out names)
    set(forms "")
    foreach(name IN LISTS names)
        list(APPEND forms "${name}")
        if(name MATCHES "^--.*[^=]$")
            list(APPEND forms "${name}=")
        endif()
    endforeach()
    list(JOIN forms "|" pattern)
    set(${out} "${pattern}" PARENT_SCOPE)
endfunction()

string(MAKE_C_IDENTIFIER "_${TOOL}" function)
set(case_lines "")
set(valued_names "") # every option that takes a value, for counting positional words
foreach(hint IN LISTS hints)
    string(REGEX REPLACE "\t.*$" "" names "${hint}")
    string(REGEX REPLACE "^[^\t]*\t" "" kind "${hint}")
    if(kind STREQUAL "file")
        set(action "__zk_files \"\$cur\"")
    elseif(kind STREQUAL "serial")
        set(action "__zk_serial_ports \"\$cur\"")
    elseif(kind STREQUAL "host")
        set(action "__zk_hosts \"\$cur\"")
    elseif(kind MATCHES "^words: *(.*)$")
        set(action "COMPREPLY=(\$(compgen -W '${CMAKE_MATCH_1}' -- \"\$cur\"))")
    else()
        message(FATAL_ERROR "${EXTRA}: unknown completion kind \"${kind}\"")
    endif()
    string(REPLACE " " ";" name_list "${names}")
    set(option_names "")
    foreach(name IN LISTS name_list)
        if(name MATCHES "^-")
            if(NOT name IN_LIST options)
                message(FATAL_ERROR "${EXTRA}: ${TOOL} has no option ${name}")
            endif()
            list(APPEND option_names "${name}")
        else()
            list(FIND arguments "${name}" index)
            if(index EQUAL -1)
                message(FATAL_ERROR "${EXTRA}: ${TOOL} has no argument ${name}")
            endif()
            set(positional_${index} "${action}")
        endif()
    endforeach()
    if(option_names)
        zk_case_pattern(pattern "${option_names}")
        string(APPEND case_lines "        ${pattern})\n            ${action}\n            return ;;\n")
        list(APPEND valued_names ${option_names})
        foreach(name IN LISTS option_names)
            list(FILTER valued EXCLUDE REGEX "^(.*\\|)?${name}(\\|.*)?$")
        endforeach()
    endif()
endforeach()
foreach(entry IN LISTS valued)
    string(REPLACE "|" ";" names "${entry}")
    zk_case_pattern(pattern "${names}")
    string(APPEND case_lines "        ${pattern})\n            return ;;\n")
    list(APPEND valued_names ${names})
endforeach()
list(JOIN options " " option_words)

set(positional "")
list(LENGTH arguments argument_count)
if(argument_count GREATER 0)
    string(APPEND positional "    # the nth word that is no option nor an option's value\n")
    string(APPEND positional "    local i n=0\n    for ((i = 1; i < COMP_CWORD; i++)); do\n")
    string(APPEND positional "        if [[ \${COMP_WORDS[i+1]} == = ]]; then\n")
    string(APPEND positional "            ((i += 2))\n            continue\n        fi\n")
    string(APPEND positional "        case \${COMP_WORDS[i]} in\n")
    if(valued_names)
        list(JOIN valued_names "|" valued_pattern)
        string(APPEND positional "            ${valued_pattern}) ((i++)) ;;\n")
    endif()
    string(APPEND positional "            -*) ;;\n            *) ((n++)) ;;\n        esac\n    done\n")
    string(APPEND positional "    case \$n in\n")
    math(EXPR last "${argument_count} - 1")
    foreach(index RANGE ${last})
        if(DEFINED positional_${index})
            string(APPEND positional "        ${index}) ${positional_${index}} ;;\n")
        endif()
    endforeach()
    string(APPEND positional "    esac\n")
endif()

# The helpers are the same in every tool's file.
file(WRITE "${COMPLETION}"
"# bash completion for ${TOOL}; generated from ${TOOL} --help and ${TOOL}.man.txt
__zk_files()
{
    local IFS=$'\\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=(\$(compgen -f -- \"\$1\"))
}
# The serial ports there are; the tools also take a port by its name in /dev
# (ttyUSB0, pts/3). Anything else (a link in /dev/serial/by-id) as a file.
__zk_serial_ports()
{
    local IFS=$'\\n' ports
    ports=\$(compgen -G '/dev/ttyS[0-9]*'; compgen -G '/dev/ttyUSB[0-9]*'
            compgen -G '/dev/ttyACM[0-9]*'; compgen -G '/dev/pts/[0-9]*')
    [[ -z \$1 || \$1 == /* ]] || ports=\${ports//\\/dev\\//}
    COMPREPLY=(\$(compgen -W \"\$ports\" -- \"\$1\"))
    ((\${#COMPREPLY[@]})) || __zk_files \"\$1\"
}
__zk_hosts()
{
    local IFS=$'\\n'
    COMPREPLY=(\$(compgen -A hostname -- \"\$1\"))
}
${function}()
{
    local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD-1]}
    # bash splits \"--option=value\" at \"=\": the option comes back whole here
    if [[ \$cur == = ]]; then
        prev=\$prev=
        cur=
    elif [[ \$prev == = ]] && ((COMP_CWORD > 1)); then
        prev=\${COMP_WORDS[COMP_CWORD-2]}=
    fi
    COMPREPLY=()
    case \$prev in
${case_lines}    esac
    if [[ \$cur == -* ]]; then
        COMPREPLY=(\$(compgen -W '${option_words}' -- \"\$cur\"))
        # \"-file=\" takes its value glued on
        [[ \${#COMPREPLY[@]} == 1 && \${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
${positional}}
complete -F ${function} ${TOOL}
")

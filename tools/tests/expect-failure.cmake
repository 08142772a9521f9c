# Runs dravel-host with input it must refuse, and passes when it refuses as it should: the
# expected exit status, the expected words in its output, and nothing left in the output folder.
#
#   cmake -DCOMMAND="program|arg|arg..." [-DEMULATOR=wrapper] -DEXIT=3 -DEXPECT=regex
#         [-DEMPTY_DIR=folder] [-DNO_DIR=folder] [-DUNCHANGED=file] [-DSTDOUT=file] [-DMERGED=1]
#         [-DLAST_LINE=regex] [-DMADE=file] [-DFRESH=file] -P expect-failure.cmake
#
# EMPTY_DIR is made empty before the run and must hold nothing after it; NO_DIR is removed
# before the run and must not be there after it (a failed run leaves no folder of its own
# making); FRESH is a file removed before the run (a journal the run starts); UNCHANGED is a file
# that must have the same bytes after the run. Arguments are separated by "|", which no path
# here holds. STDOUT sends standard output to a file (only standard error is matched then);
# MERGED=1 matches standard output and error as one stream, in the order written. LAST_LINE is
# what the last line of standard output must match, whatever standard error says after it. MADE
# is a file that must be there after the run (it is removed before).

foreach(var COMMAND EXIT EXPECT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "expect-failure: -D${var}= is required")
    endif()
endforeach()

string(REPLACE "|" ";" command "${COMMAND}")
if(EMULATOR)
    list(PREPEND command "${EMULATOR}")
endif()
if(EMPTY_DIR)
    file(REMOVE_RECURSE "${EMPTY_DIR}")
    file(MAKE_DIRECTORY "${EMPTY_DIR}")
endif()
if(NO_DIR)
    file(REMOVE_RECURSE "${NO_DIR}")
endif()
if(FRESH)
    file(REMOVE "${FRESH}")
endif()
if(UNCHANGED)
    file(SHA256 "${UNCHANGED}" before)
endif()
if(MADE)
    file(REMOVE "${MADE}")
endif()

if(MERGED)
    # Standard output and error as one stream, in the order written (the Wine runner is told
    # to keep them in one file).
    set(ENV{DRAVEL_WINE_ONE_STREAM} 1)
    execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    set(err "")
elseif(STDOUT)
    set(out "")
    execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_FILE "${STDOUT}"
                    ERROR_VARIABLE err)
else()
    execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
endif()
message(STATUS "exit status ${status}\n${out}${err}")

if(NOT status EQUAL EXIT)
    message(FATAL_ERROR "expect-failure: exit status ${status}, expected ${EXIT}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
    message(FATAL_ERROR "expect-failure: the output does not match: ${EXPECT}")
endif()
if(LAST_LINE)
    string(REGEX REPLACE "\n$" "" trimmed "${out}")
    string(REGEX MATCH "[^\n]*$" last "${trimmed}")
    if(NOT last MATCHES "${LAST_LINE}")
        message(FATAL_ERROR "expect-failure: the last line \"${last}\" does not match ${LAST_LINE}")
    endif()
endif()
if(EMPTY_DIR)
    file(GLOB left LIST_DIRECTORIES true "${EMPTY_DIR}/*" "${EMPTY_DIR}/.*")
    if(left)
        message(FATAL_ERROR "expect-failure: the run left files behind: ${left}")
    endif()
endif()
if(NO_DIR AND EXISTS "${NO_DIR}")
    message(FATAL_ERROR "expect-failure: the run left the folder ${NO_DIR} behind")
endif()
if(MADE AND NOT EXISTS "${MADE}")
    message(FATAL_ERROR "expect-failure: the run did not make ${MADE}")
endif()
if(UNCHANGED)
    file(SHA256 "${UNCHANGED}" after)
    if(NOT before STREQUAL after)
        message(FATAL_ERROR "expect-failure: ${UNCHANGED} was changed")
    endif()
endif()

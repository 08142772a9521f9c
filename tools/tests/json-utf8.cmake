# validate --json with a module path that is not UTF-8 (byte 0xFF in its name): the groups run,
# and the report is written with the byte replaced (U+FFFD), not lost to an encoding error.
#
#   cmake -DHOST=dravel-host -DMODULE=module.so -DDIR=scratch -P json-utf8.cmake

string(ASCII 255 ff)
set(odd "${DIR}/module-${ff}.so")
set(report "${DIR}/utf8-report.json")
file(REMOVE "${report}")
file(COPY_FILE "${MODULE}" "${odd}")
execute_process(COMMAND "${HOST}" validate --module "${odd}" --group Descriptor --json "${report}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE "${odd}")
message(STATUS "exit status ${status}\n${out}${err}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "json-utf8: exit status ${status}, expected 0")
endif()
file(READ "${report}" bytes HEX)
if(NOT bytes MATCHES "efbfbd")
    message(FATAL_ERROR "json-utf8: the report does not hold the replaced byte")
endif()
if(bytes MATCHES "^(..)*ff")
    message(FATAL_ERROR "json-utf8: the report holds the byte 0xFF itself")
endif()

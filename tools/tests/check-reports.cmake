# Checks the two reports of one `dravel-host validate` run (Activation failing in two rounds,
# Descriptor passing, Canvas left out with a reason): the JUnit file is valid against the JUnit
# schema and says the same as the JSON file.
#
#   cmake -DXMLLINT=xmllint -DSCHEMA=junit.xsd -DJUNIT=report.xml -DJSON=report.json
#         -P check-reports.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${XMLLINT} --noout --schema ${SCHEMA} ${JUNIT}
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "check-reports: ${JUNIT} is not valid against ${SCHEMA}:\n${err}")
endif()

file(READ ${JUNIT} junit)
set(expected
    "<testsuites name=\"dravel-host validate\" tests=\"6\" failures=\"2\" errors=\"0\""
    "<property name=\"seed\" value=\"41\"/>"
    "<property name=\"seed (round 2)\" value=\"42\"/>"
    "<testcase name=\"Activation (round 2)\" classname=\"validate.Activation\""
    "<failure message=\"Activation."
    "<skipped message=\"known to &lt;fail&gt; &amp; &quot;slow&quot;\"/>")
foreach(fragment IN LISTS expected)
    string(FIND "${junit}" "${fragment}" at)
    if(at LESS 0)
        message(FATAL_ERROR "check-reports: ${JUNIT} lacks ${fragment}")
    endif()
endforeach()

file(READ ${JSON} json)
string(JSON passed GET "${json}" passed)
string(JSON count LENGTH "${json}" groups)
if(passed OR NOT count EQUAL 6)
    message(FATAL_ERROR "check-reports: ${JSON} says passed ${passed} with ${count} groups")
endif()
set(skipped 0)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON status GET "${json}" groups ${i} status)
    if(status STREQUAL "skipped")
        string(JSON reason GET "${json}" groups ${i} reason)
        if(NOT reason STREQUAL "known to <fail> & \"slow\"")
            message(FATAL_ERROR "check-reports: the skipped group's reason is \"${reason}\"")
        endif()
        math(EXPR skipped "${skipped} + 1")
    endif()
endforeach()
if(NOT skipped EQUAL 2)
    message(FATAL_ERROR "check-reports: ${skipped} skipped groups in ${JSON}, expected one a round")
endif()

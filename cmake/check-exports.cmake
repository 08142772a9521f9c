# The export check: the host finds the module by one exported record, and a Windows host machine
# has nothing but the system's own DLLs. Fails when the built module exports anything besides the
# expected names, or (for a DLL) imports from any DLL outside the allowed list.
#
#   cmake -DMODULE=FILE -DFORMAT=pe|elf -DTOOL=objdump-or-nm
#         -DEXPORTS=name,... [-DIMPORTS=dll,...] -P check-exports.cmake
#
# pe reads `objdump -p` (the export name table and the "DLL Name" lines); elf reads
# `nm -D --defined-only`, where every defined dynamic symbol is an export. Import names of a DLL
# compare case-insensitively, as Windows loads them.

foreach(var MODULE FORMAT TOOL EXPORTS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check-exports: -D${var}= is required")
    endif()
endforeach()

function(run_tool out)
    execute_process(COMMAND ${TOOL} ${ARGN} ${MODULE}
        OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "check-exports: ${TOOL} ${ARGN} ${MODULE} failed (${rc}): ${err}")
    endif()
    string(REPLACE "\r" "" text "${text}")
    string(REPLACE ";" "\\;" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Compares as sorted lists and prints both sides, so a failure says what to look at.
function(expect_same what expected actual)
    list(SORT expected)
    list(SORT actual)
    if(NOT expected STREQUAL actual)
        string(REPLACE ";" " " e "${expected}")
        string(REPLACE ";" " " a "${actual}")
        message(SEND_ERROR "check-exports: ${MODULE}: ${what}\n  expected: ${e}\n  found:    ${a}")
        set(failed TRUE PARENT_SCOPE)
    else()
        string(REPLACE ";" " " a "${actual}")
        message(STATUS "${what}: ${a}")
    endif()
endfunction()

# Comma-separated on the command line: a semicolon would not survive add_test's quoting.
string(REPLACE "," ";" EXPORTS "${EXPORTS}")
string(REPLACE "," ";" IMPORTS "${IMPORTS}")

set(failed FALSE)
set(exports)
set(imports)

if(FORMAT STREQUAL "pe")
    run_tool(lines -p)
    set(in_names FALSE)
    set(address_count "")
    set(after_number_in FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*DLL Name: (.+)$")
            string(TOUPPER "${CMAKE_MATCH_1}" dll)
            list(APPEND imports "${dll}")
        elseif(line MATCHES "^Number in:")
            set(after_number_in TRUE)
        elseif(after_number_in AND line MATCHES "^[ \t]*Export Address Table[ \t]+([0-9a-fA-F]+)$")
            math(EXPR address_count "0x${CMAKE_MATCH_1}")
            set(after_number_in FALSE)
        elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
            set(in_names TRUE)
        elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
            list(APPEND exports "${CMAKE_MATCH_1}")
        elseif(in_names)
            set(in_names FALSE)
        endif()
    endforeach()

    expect_same("exports" "${EXPORTS}" "${exports}")
    # An entry exported by ordinal only has an address but no name; it would pass the name list.
    list(LENGTH exports name_count)
    if(address_count STREQUAL "")
        set(address_count 0)
    endif()
    if(NOT address_count EQUAL name_count)
        message(SEND_ERROR "check-exports: ${MODULE}: ${address_count} exported addresses "
                           "for ${name_count} exported names")
        set(failed TRUE)
    endif()

    set(allowed)
    foreach(dll IN LISTS IMPORTS)
        string(TOUPPER "${dll}" dll)
        list(APPEND allowed "${dll}")
    endforeach()
    expect_same("imports" "${allowed}" "${imports}")
elseif(FORMAT STREQUAL "elf")
    run_tool(lines -D --defined-only)
    foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
            list(APPEND exports "${CMAKE_MATCH_1}")
        elseif(NOT line STREQUAL "")
            message(SEND_ERROR "check-exports: ${MODULE}: unexpected nm line: ${line}")
            set(failed TRUE)
        endif()
    endforeach()
    expect_same("exports" "${EXPORTS}" "${exports}")
else()
    message(FATAL_ERROR "check-exports: FORMAT must be pe or elf, not '${FORMAT}'")
endif()

if(failed)
    message(FATAL_ERROR "check-exports: ${MODULE} failed")
endif()

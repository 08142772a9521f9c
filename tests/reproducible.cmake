# cmake -DSOURCE_DIR=dir -DWORK_DIR=dir -DTOOLCHAIN=file -DBUILD_TYPE=type -DMODULE=name
#       -P reproducible.cmake
#
# Two clean builds of the module from one source tree, in two folders of different names and
# lengths, must give the same bytes: anyone can then rebuild a released DLL and compare. A link
# time in the PE header (and with it the checksum) or a folder's path in the file would differ.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(builds ${WORK_DIR}/a ${WORK_DIR}/second-build-in-a-longer-folder)
set(hashes "")
foreach(build ${builds})
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G Ninja
                            -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    if(status EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target kesmo_dravel --parallel 4
                        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "building ${MODULE} in ${build} failed:\n${output}")
    endif()
    set(dll ${build}/bin/${MODULE})
    file(SHA256 ${dll} hash)
    list(APPEND hashes ${hash})
    message(STATUS "${dll}: ${hash}")

    # Neither the build's own folder nor the source tree's is written into the file.
    file(READ ${dll} bytes HEX)
    foreach(folder ${build} ${SOURCE_DIR})
        string(HEX "${folder}" folder_hex)
        set(rest "${bytes}")
        while(TRUE)
            string(FIND "${rest}" "${folder_hex}" at)
            if(at EQUAL -1)
                break()
            endif()
            math(EXPR odd "${at} % 2")
            if(NOT odd)  # on a byte boundary of the hex text
                message(FATAL_ERROR "${dll} holds the path ${folder}")
            endif()
            math(EXPR at "${at} + 1")
            string(SUBSTRING "${rest}" ${at} -1 rest)
        endwhile()
    endforeach()
endforeach()

list(GET hashes 0 first)
list(GET hashes 1 second)
if(NOT first STREQUAL second)
    list(GET builds 0 a)
    list(GET builds 1 b)
    execute_process(COMMAND cmp -l ${a}/bin/${MODULE} ${b}/bin/${MODULE} OUTPUT_VARIABLE differ)
    message(FATAL_ERROR "two builds of one source give different ${MODULE}; bytes that differ "
                        "(offset, octal values):\n${differ}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "${MODULE}: the same bytes from both builds")

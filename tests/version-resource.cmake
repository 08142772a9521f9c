# cmake -DWINDRES=windres -DMODULE=dll -DVERSION=x.y.z -P version-resource.cmake
#
# Reads a built DLL's version resource back, as windres decompiles it from the file, and holds it
# to what Windows shows under Properties > Details: the project's version as file and product
# version (the numbers and the text), the product name, the file's own name, a description, and
# the DLL file type.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${WINDRES} --input ${MODULE} --input-format coff --output-format rc
                OUTPUT_VARIABLE rc ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "windres cannot read the resources of ${MODULE}: ${error}")
endif()

string(REPLACE "." ", " numbers "${VERSION}")
cmake_path(GET MODULE FILENAME file_name)
# The expected lines are patterns: dots in the version and the file name stand for themselves.
string(REPLACE "." "\\." version "${VERSION}")
string(REPLACE "." "\\." file "${file_name}")
set(expected
    "FILEVERSION ${numbers}, 0\n"
    "PRODUCTVERSION ${numbers}, 0\n"
    "FILETYPE 0x2\n"  # VFT_DLL
    "VALUE \"ProductName\", \"kesmo_Dravel\"\n"
    "VALUE \"FileVersion\", \"${version}\"\n"
    "VALUE \"ProductVersion\", \"${version}\"\n"
    "VALUE \"OriginalFilename\", \"${file}\"\n"
    "VALUE \"FileDescription\", \"kesmo_Dravel [^\"]+\"\n"
    "VALUE \"Translation\", 0x409, 1200\n")
set(missing "")
foreach(line ${expected})
    string(REGEX REPLACE "\n$" "" pattern "${line}")
    if(NOT rc MATCHES "\n *${pattern}\n")
        string(REPLACE "\\" "" shown "${line}")
        string(APPEND missing "  ${shown}")
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "the version resource of ${MODULE} lacks:\n${missing}as windres reads it:\n${rc}")
endif()
message(STATUS "${file_name}: version resource ${VERSION}, product kesmo_Dravel")

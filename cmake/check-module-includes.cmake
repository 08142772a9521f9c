# cmake -DSOURCE_DIR=dir "-DFOLDERS=host;module;..." -P check-module-includes.cmake
#
# Every quoted include of the module's files names a file of the module's own folders, by its
# path from the repository root. The module's include path holds only those folders, so a file
# from elsewhere does not compile; this catches what the include path cannot: a path that climbs
# out of a folder with "..".
cmake_minimum_required(VERSION 3.25)
set(bad "")
foreach(folder ${FOLDERS})
    file(GLOB files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    foreach(file ${files})
        file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line ${lines})
            string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" path "${line}")
            string(REGEX MATCH "^([^/]+)/" top "${path}")
            set(top "${CMAKE_MATCH_1}")
            if(path MATCHES "\\.\\." OR NOT top IN_LIST FOLDERS OR NOT EXISTS ${SOURCE_DIR}/${path})
                file(RELATIVE_PATH where ${SOURCE_DIR} ${file})
                string(APPEND bad "  ${where}: #include \"${path}\"\n")
            endif()
        endforeach()
    endforeach()
endforeach()
if(bad)
    message(FATAL_ERROR "module files include from outside the module's folders:\n${bad}")
endif()
message(STATUS "module includes: only the module's own folders")

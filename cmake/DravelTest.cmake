# dravel_add_test(NAME SOURCES file... [LIBRARIES lib...] [STANDALONE] [TEST_PREFIX prefix])
#
# A GoogleTest program that loads the built module. It is told where the module is by
# DRAVEL_MODULE_PATH (and DRAVEL_FAULTS_MODULE_PATH where the fault-injection variant is built),
# and it depends on the module targets so that they are built first. It links the stand-in host
# (dravel_standin) when that target exists, unless STANDALONE is given. Its own files are compiled
# at DRAVEL_TEST_OPTIMISATION.
#
# Where the module is:
#  - native: the absolute path of the .so (dlopen needs a slash to load from a folder).
#  - Windows: the bare file name, e.g. "kesmo_dravel_64.dll". Test programs are built into the
#    same folder as the DLL (DRAVEL_OUTPUT_DIR), and LoadLibraryA looks in the program's own folder
#    first, so this works whatever the working directory and however Wine maps drives; an
#    absolute path would have to become a Z: path first.
#
# Natively each case is a test of its own, discovered when ctest runs them (PRE_TEST); under Wine
# each program is one test (below).
include(GoogleTest)

# How a test program's own files are compiled beyond the build's flags. The fuzz targets link none
# of them: libFuzzer's coverage there would only lengthen the sanitizer build.
set(dravel_test_flags ${DRAVEL_TEST_OPTIMISATION})
if(DRAVEL_FUZZ)
    list(APPEND dravel_test_flags -fno-sanitize=fuzzer-no-link)
endif()

# With clang, the test programs' files read their common headers precompiled, from the holder
# below (the top-level file says why clang only and how a holder is made).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    dravel_header_holder(dravel_test_headers FLAGS ${dravel_test_flags} LINKS gtest dravel_json
                         HEADERS ${DRAVEL_COMMON_HEADERS} <random> <gtest/gtest.h>)
endif()

function(dravel_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "STANDALONE" "TEST_PREFIX" "SOURCES;LIBRARIES")
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "dravel_add_test(${name}): SOURCES is required")
    endif()

    add_executable(${name} ${arg_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DRAVEL_OUTPUT_DIR})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE gtest_main ${arg_LIBRARIES})
    if(TARGET dravel_test_headers)
        target_precompile_headers(${name} REUSE_FROM dravel_test_headers)
    endif()
    target_compile_options(${name} PRIVATE ${dravel_test_flags})
    if(NOT arg_STANDALONE AND TARGET dravel_standin)
        target_link_libraries(${name} PRIVATE dravel_standin)
    endif()

    if(WIN32)
        # Static, so that Wine needs no MinGW runtime DLLs beside the program.
        target_link_options(${name} PRIVATE -static)
        set(module_path "$<TARGET_FILE_NAME:kesmo_dravel>")
    else()
        set(module_path "$<TARGET_FILE:kesmo_dravel>")
    endif()
    target_compile_definitions(${name} PRIVATE DRAVEL_MODULE_PATH="${module_path}")
    add_dependencies(${name} kesmo_dravel)
    if(TARGET kesmo_dravel_faults)
        target_compile_definitions(${name} PRIVATE
            DRAVEL_FAULTS_MODULE_PATH="$<TARGET_FILE:kesmo_dravel_faults>")
        add_dependencies(${name} kesmo_dravel_faults)
    endif()

    if(WIN32)
        # Under Wine, one test a program, its cases in one process: a Wine process costs about
        # half a second of processor time to start, which a process a case paid two hundred
        # times a build. A failure's output names the failing cases; --gtest_filter runs one.
        add_test(NAME ${arg_TEST_PREFIX}${name} COMMAND ${name} --gtest_brief=1)
    else()
        # Natively, a test a case (a process costs milliseconds), each named for its case; a
        # prefix keeps the names apart when two programs run the same cases.
        gtest_discover_tests(${name}
            TEST_PREFIX "${arg_TEST_PREFIX}"
            DISCOVERY_TIMEOUT 120
            DISCOVERY_MODE PRE_TEST)
    endif()
endfunction()

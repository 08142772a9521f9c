# dravel_add_module(TARGET OUTPUT_NAME name [DEFINITIONS def...])
#
# Builds the plug-in module from DRAVEL_MODULE_SOURCES as a MODULE library called exactly NAME
# (no "lib" prefix) into DRAVEL_OUTPUT_DIR. Each variant compiles the sources afresh, because a
# definition such as DRAVEL_ALLOC_FAULTS changes the code.
#
# The host sees one exported record, _mod_descrip, and nothing else:
#  - Windows: the sources mark it __declspec(dllexport), which stops MinGW from exporting every
#    symbol. -static puts libstdc++, libgcc and winpthread inside the DLL, so it imports only
#    KERNEL32.dll and msvcrt.dll, which every Windows host has. The DLL has no DllMain of its own;
#    the C runtime's start-up entry is all it needs. It carries a version resource
#    (module/version.rc.in), and one source gives the same bytes wherever it is built.
#  - ELF: hidden visibility, with the libraries' own symbols kept out of the dynamic table too.
# The Exports conformance group holds each built file to DRAVEL_MODULE_EXPORTS and
# DRAVEL_MODULE_IMPORTS (the top-level CMakeLists.txt).
# The module's include path: a folder of the build tree holding links to the module's own
# folders and nothing else.
set(DRAVEL_MODULE_FOLDERS host module canvas tool panel export)
set(DRAVEL_MODULE_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include-module)
file(MAKE_DIRECTORY ${DRAVEL_MODULE_INCLUDE_DIR})
foreach(folder ${DRAVEL_MODULE_FOLDERS})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${DRAVEL_MODULE_INCLUDE_DIR}/${folder} SYMBOLIC)
endforeach()

# Every loop of the module starts on a 64-byte boundary, the processor's fetch window. The draw's
# stroke loop makes a host call per point, and without this its speed moved by up to a tenth with
# where the linker happened to place it (scripts/bench.sh --placement); on a 32-byte boundary the
# same loop still spanned a window more in some placements than in others. The benchmarks' floors
# are built with it too.
set(DRAVEL_CODE_ALIGNMENT -falign-loops=64)

function(dravel_add_module target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_NAME" "DEFINITIONS")
    if(NOT arg_OUTPUT_NAME)
        message(FATAL_ERROR "dravel_add_module(${target}): OUTPUT_NAME is required")
    endif()

    add_library(${target} MODULE ${DRAVEL_MODULE_SOURCES})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${arg_OUTPUT_NAME}
        # A MODULE library counts as a LIBRARY output on every platform; the RUNTIME directory is
        # set as well so that nothing lands elsewhere whichever CMake treats it as.
        LIBRARY_OUTPUT_DIRECTORY ${DRAVEL_OUTPUT_DIR}
        RUNTIME_OUTPUT_DIRECTORY ${DRAVEL_OUTPUT_DIR}
        # A file at a time, as released: each file's internal names stay its own, and what the
        # optimiser sees of the module does not hang on the unity build's batches.
        UNITY_BUILD OFF)
    # The module sees only its own folders: a module file that includes the stand-in host, the
    # tools or the benchmarks does not compile.
    target_include_directories(${target} PRIVATE ${DRAVEL_MODULE_INCLUDE_DIR})
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
    # For the compilers only: a DLL's version resource goes through windres, which takes none.
    set(flags
        -fno-exceptions -fno-rtti
        -Wall -Wextra
        -ffunction-sections -fdata-sections
        ${DRAVEL_CODE_ALIGNMENT})
    if(DRAVEL_WERROR)
        list(APPEND flags -Werror)
    endif()
    # Without type information there is no dynamic type for UBSan's vptr check to look at, and
    # clang refuses the pair: a build whose flags ask for it everywhere (a fuzzing service's
    # undefined-behaviour build) leaves it out here.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        list(APPEND flags -fno-sanitize=vptr)
    endif()
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${flags}>")
    target_link_options(${target} PRIVATE -Wl,--gc-sections)

    if(WIN32)
        target_link_options(${target} PRIVATE -static $<$<NOT:$<CONFIG:Debug>>:-s>)
        # The same source gives the same bytes, whoever builds it where: no link time in the PE
        # header (and so the same checksum), and no folder of the build machine in the file.
        target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
        set(maps -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                 -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
        target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${maps}>")
        # The version resource Windows shows under the file's Properties.
        if(CMAKE_SIZEOF_VOID_P EQUAL 8)
            set(width 64-bit)
        else()
            set(width 32-bit)
        endif()
        set(DRAVEL_FILE_BASE ${arg_OUTPUT_NAME})
        string(CONCAT DRAVEL_FILE_DESCRIPTION "kesmo_Dravel plug-in for ${width} LightWave hosts: "
                      "freehand strokes over a viewport, frozen into geometry")
        set(rc ${CMAKE_CURRENT_BINARY_DIR}/${arg_OUTPUT_NAME}.rc)
        configure_file(${PROJECT_SOURCE_DIR}/module/version.rc.in ${rc} @ONLY)
        target_sources(${target} PRIVATE ${rc})
    else()
        set_target_properties(${target} PROPERTIES
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
        # --no-undefined: a missing definition fails the link, not the host's dlopen. Not with
        # clang's sanitizers, which leave their runtime to the program that loads the module
        # (also where they come in the flags a fuzzing service gives).
        set(no_undefined -Wl,--no-undefined)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND
           (DRAVEL_SANITIZERS OR CMAKE_CXX_FLAGS MATCHES "-fsanitize="))
            set(no_undefined "")
        endif()
        target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL ${no_undefined})
    endif()
endfunction()

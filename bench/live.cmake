# dravel_paint_bench: the host's picture of one viewport on a near-full canvas, beside the module's
# own draw loop, in every build: the Windows programs run under Wine (cmake/wine-run.sh), static,
# and find the module beside them by its file name. Included from bench/CMakeLists.txt.
add_executable(dravel_paint_bench ${CMAKE_CURRENT_LIST_DIR}/paint_bench.cpp)
target_link_libraries(dravel_paint_bench PRIVATE dravel_host_engine)
if(WIN32)
    target_link_options(dravel_paint_bench PRIVATE -static)
    set(paint_module_path "$<TARGET_FILE_NAME:kesmo_dravel>")
else()
    set(paint_module_path "$<TARGET_FILE:kesmo_dravel>")
endif()
target_compile_definitions(dravel_paint_bench PRIVATE DRAVEL_MODULE_PATH="${paint_module_path}")
add_dependencies(dravel_paint_bench kesmo_dravel)

# dravel_live_bench: what one pointer move costs the live server (dravel-host serve), with the
# redraw and PNG of its viewport. Native builds only.
if(WIN32)
    return()
endif()
add_executable(dravel_live_bench ${CMAKE_CURRENT_LIST_DIR}/live_bench.cpp)
target_link_libraries(dravel_live_bench PRIVATE dravel_host_commands)
target_compile_definitions(dravel_live_bench PRIVATE DRAVEL_MODULE_PATH="$<TARGET_FILE:kesmo_dravel>")
add_dependencies(dravel_live_bench kesmo_dravel)

# dravel_live_bench: what one pointer move costs the live server (dravel-host serve), with the
# redraw and PNG of its viewport. Included from bench/CMakeLists.txt; native builds only.
if(WIN32)
    return()
endif()
add_executable(dravel_live_bench ${CMAKE_CURRENT_LIST_DIR}/live_bench.cpp)
target_link_libraries(dravel_live_bench PRIVATE dravel_host_commands)
target_compile_definitions(dravel_live_bench PRIVATE DRAVEL_MODULE_PATH="$<TARGET_FILE:kesmo_dravel>")
add_dependencies(dravel_live_bench kesmo_dravel)

# dravel_paint_bench: the host's picture after a move on a near-full canvas, beside the module's
# own draw loop.
add_executable(dravel_paint_bench ${CMAKE_CURRENT_LIST_DIR}/paint_bench.cpp)
target_link_libraries(dravel_paint_bench PRIVATE dravel_host_engine)
target_compile_definitions(dravel_paint_bench PRIVATE DRAVEL_MODULE_PATH="$<TARGET_FILE:kesmo_dravel>")
add_dependencies(dravel_paint_bench kesmo_dravel)

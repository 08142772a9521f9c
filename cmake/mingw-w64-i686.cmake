# Toolchain for kesmo_dravel_32.dll: 32-bit Windows through MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DRAVEL_MINGW_TRIPLE i686-w64-mingw32)
# Its floating point is set in CMakeLists.txt (SSE2, for every target of the build).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

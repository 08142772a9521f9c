# Toolchain for kesmo_dravel_32.dll: 32-bit Windows through MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DRAVEL_MINGW_TRIPLE i686-w64-mingw32)
# Floating point in SSE2 registers, as on x86-64, for everything in this build: the module's
# arithmetic is then the same double arithmetic as the 64-bit DLL's, and a truncation toward zero
# is one instruction, where the x87 unit needs two control-word switches around each. Every x86
# processor since 2001 has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

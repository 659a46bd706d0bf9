# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain (posix
# thread model, static runtime), finding libraries only in the MinGW sysroot
# and in the folder scripts/deps builds the Windows dependencies into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(ORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLE}-windres)

if(NOT ORVANE_WIN_DEPS_DIR)
  get_filename_component(ORVANE_WIN_DEPS_DIR "${CMAKE_CURRENT_LIST_DIR}/../.deps/win64" ABSOLUTE)
endif()
set(ORVANE_WIN_DEPS_DIR "${ORVANE_WIN_DEPS_DIR}" CACHE PATH "Windows dependencies built by scripts/deps")
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLE} "${ORVANE_WIN_DEPS_DIR}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs; one self-contained executable with no MinGW runtime DLLs.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# -O2 for Release: GCC 12 at -O3 reports false -Wrestrict overlaps inside
# libstdc++'s string code.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags used by the C compiler for Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags used by the C++ compiler for Release builds")

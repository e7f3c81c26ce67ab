# Toolchain for the 64-bit Windows build with Debian's mingw-w64 (GCC, posix
# thread model, so std::thread and std::mutex are available):
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DNVX_WINDEPS_PREFIX=$(bash scripts/windeps.sh | tail -n 1)
#
# The GCC runtime, the C++ library and winpthread are linked statically, so
# the DLLs need nothing beside them but system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NVX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NVX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NVX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NVX_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${NVX_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${NVX_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${NVX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes the static form of every library named by -l: the GCC
# runtime, libstdc++ and winpthread. System DLLs are still reached through
# their import libraries, and our own DLLs' import libraries are named by
# full path.
set(NVX_MINGW_STATIC_RUNTIME "-static")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " ${NVX_MINGW_STATIC_RUNTIME}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " ${NVX_MINGW_STATIC_RUNTIME}")
string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " ${NVX_MINGW_STATIC_RUNTIME}")

# Tests run the programs under Wine.
find_program(NVX_WINE wine)
if(NVX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NVX_WINE})
endif()

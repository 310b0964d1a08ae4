# Cross toolchain for the Windows build: 32-bit mingw-w64 with the posix thread model, PE32
# programs that ctest runs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_navril_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_navril_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_navril_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_navril_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_navril_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

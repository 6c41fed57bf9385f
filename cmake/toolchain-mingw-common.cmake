# Shared part of the MinGW-w64 toolchain files; QRSHRINK_MINGW_TRIPLE is set by the includer.
set(CMAKE_C_COMPILER ${QRSHRINK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QRSHRINK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QRSHRINK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QRSHRINK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry the compiler runtime inside, so they run with nothing beside them but the DLL.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static")

# Test programs run under Wine when there is one.
find_program(QRSHRINK_WINE NAMES wine)
if(QRSHRINK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QRSHRINK_WINE})
endif()

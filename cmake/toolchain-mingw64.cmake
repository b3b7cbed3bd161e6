# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain (posix
# threading flavour). Programs are linked statically so that each .exe runs on
# its own, under Windows or under Wine, without the toolchain's DLLs.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# The tests run under wine64 through CMAKE_CROSSCOMPILING_EMULATOR, in a Wine
# prefix of the build folder (override KYHTTP_WINEPREFIX to share one).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KYHTTP_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KYHTTP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KYHTTP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KYHTTP_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KYHTTP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthreads go into every program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

set(KYHTTP_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "The wine64 loader that runs the tests")
set(KYHTTP_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix of the tests")
# Without Mono or Gecko (their installers would ask on a screen that is not
# there), and with the output passed on when the program ends.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/kyhttp-wine-run.sh ${KYHTTP_WINE_LOADER} ${KYHTTP_WINEPREFIX}
    CACHE STRING "How the host runs a Windows program")

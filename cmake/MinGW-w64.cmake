# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake
# tools/windows/build.sh does this and brings the libraries the framework needs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUOR_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUOR_MINGW_TRIPLET}-windres)

# Windows libraries and headers come only from the MinGW sysroot and the
# prefixes given in CMAKE_PREFIX_PATH (the static libpng and libjpeg);
# programs (cmake's own tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUOR_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The framework's package is the build machine's own (its sources are the
# same for every target); find_package(JUCE) does not look in the multiarch
# folder for another system.
if(NOT JUCE_DIR)
    set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "The framework's CMake package")
endif()

# The C and C++ runtimes go into the program, so it needs only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# What a Windows build adds to the targets of the main CMakeLists.txt. With
# MinGW-w64 (cmake/MinGW-w64.cmake) the framework draws through GDI and
# reaches MIDI through WinMM. tools/windows/build.sh configures such a build.

# Debian ships zlib for MinGW but no libpng or libjpeg: tools/windows/deps.sh
# builds both as static libraries and build.sh passes their prefix in
# CMAKE_PREFIX_PATH.
# Everything is linked statically, so the program needs no DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(quor_juce PUBLIC PNG::PNG JPEG::JPEG ZLIB::ZLIB)

# A GUI program: no console window; the framework supplies WinMain.
set_target_properties(QuorManager PROPERTIES WIN32_EXECUTABLE ON)

# Programs built here for Windows (the tests, and GoogleTest's listing of
# them at build time) run under Wine, in a Wine prefix inside the build tree.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/windows/wine.sh ${CMAKE_BINARY_DIR}/wine)
endif()

# What a Windows build adds to the targets of the main CMakeLists.txt. With
# MinGW-w64 (cmake/MinGW-w64.cmake) the framework draws through GDI and
# reaches MIDI through WinMM. tools/windows/build.sh configures such a build.

# Debian ships zlib for MinGW but no libpng or libjpeg: tools/windows/build.sh
# builds both as static libraries and passes their prefix in CMAKE_PREFIX_PATH.
# Everything is linked statically, so the program needs no DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(quor_juce PUBLIC PNG::PNG JPEG::JPEG ZLIB::ZLIB)

# SysEx goes out through WinMM's own calls, so that a port that fails or
# stalls fails the send (midi/MidiSendWindows.cpp).
target_sources(quor_app PRIVATE midi/MidiSendWindows.cpp)
target_link_libraries(quor_app PUBLIC winmm)

# A GUI program: no console window; the framework supplies WinMain.
set_target_properties(QuorManager PROPERTIES WIN32_EXECUTABLE ON)

# Sanitized variants of the project's own code, for a clang build directory
# (QUOR_CHECKS=ON; tools/checks-build.sh configures one).
#
# The framework is compiled once, uninstrumented, in quor_juce. Each variant
# compiles the sources of each layer's library again with its own flags
# into quor_core_<variant>, quor_midi_<variant>, ..., which link that same
# quor_juce, so a variant costs a few dozen of our files, not a framework build.
#
#   asan  AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer for
#         the unit tests; also carries libFuzzer's coverage hooks, so the fuzz
#         targets link these libraries instead of a third copy
#   tsan  ThreadSanitizer, for the tests that run the transfer worker

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUOR_CHECKS needs clang: configure with CC=clang CXX=clang++")
endif()

set(QUOR_ASAN_COMPILE_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
    # Coverage for libFuzzer; without libFuzzer linked the sanitizer runtime's
    # empty hooks take the calls.
    -fsanitize=fuzzer-no-link
    # Bounds checks in std::span, std::array and std::vector: an overrun that
    # stays inside one object (a buffer member) is invisible to ASan.
    -D_GLIBCXX_ASSERTIONS)
set(QUOR_ASAN_LINK_FLAGS -fsanitize=address,undefined)
set(QUOR_TSAN_COMPILE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
set(QUOR_TSAN_LINK_FLAGS -fsanitize=thread)
set(QUOR_FUZZ_LINK_FLAGS -fsanitize=fuzzer,address,undefined)

# Compiled into every checked executable: the runtimes' default options, so
# that every report fails the run and leaks are looked for at exit.
set(QUOR_SANITIZER_OPTIONS_SOURCE ${PROJECT_SOURCE_DIR}/tests/checks/SanitizerOptions.cpp)

# The framework stays uninstrumented; with frame pointers the sanitizers' fast
# unwinder still follows a report's stack through its frames.
target_compile_options(quor_juce PRIVATE -fno-omit-frame-pointer)

# Everything the checks build runs: cmake --build <dir> --target quor_checks.
add_custom_target(quor_checks)

# <library>_<variant> for each layer's library, and for any other library
# whose tests run checked (the simulator's model, sim/): its sources, include
# paths, definitions, options and links copied from the library itself (the
# layers below swapped for their variants), plus the variant's flags, which
# reach everything linking them.
set(QUOR_LAYER_LIBRARIES quor_core quor_midi quor_session quor_app)
# The variants are made here, at the top, where the system libraries that the
# layers find in their own folders must be found again to be seen.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(ALSA REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
endif()
function(quor_add_checked_library base variant)
    string(TOUPPER "${variant}" upper)
    set(target ${base}_${variant})
    get_target_property(sources ${base} SOURCES)
    get_target_property(dir ${base} SOURCE_DIR)
    set(absolute)
    foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
        list(APPEND absolute ${source})
    endforeach()
    add_library(${target} STATIC ${absolute})
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES
                     INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
                     INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_LIBRARIES)
        get_target_property(value ${base} ${property})
        if(value)
            foreach(layer ${QUOR_LAYER_LIBRARIES})
                list(TRANSFORM value REPLACE "(^|[:<])${layer}($|>)" "\\1${layer}_${variant}\\2")
            endforeach()
            set_property(TARGET ${target} PROPERTY ${property} ${value})
        endif()
    endforeach()
    target_compile_options(${target} PUBLIC ${QUOR_${upper}_COMPILE_FLAGS})
    target_link_options(${target} PUBLIC ${QUOR_${upper}_LINK_FLAGS})
endfunction()

function(quor_add_checked_libraries variant)
    foreach(base ${QUOR_LAYER_LIBRARIES})
        quor_add_checked_library(${base} ${variant})
    endforeach()
endfunction()

quor_add_checked_libraries(asan)
quor_add_checked_libraries(tsan)

// Default options of the sanitizer runtimes, compiled into every checked
// executable so that a report fails the run however it is started: by ctest,
// by tools/fuzz.sh or by hand. The *SAN_OPTIONS variables still override them.
// The runtimes call these before the program starts, so they must not be
// instrumented themselves.

#define QUOR_SANITIZER_HOOK                                                                                  \
    extern "C" __attribute__((no_sanitize("address", "thread", "undefined"), visibility("default"), used))

// Leaks are reported at exit; an error stops the process.
QUOR_SANITIZER_HOOK const char* __asan_default_options()
{
    return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:"
           "strict_string_checks=1";
}

QUOR_SANITIZER_HOOK const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// A race fails the test with an exit code of its own.
QUOR_SANITIZER_HOOK const char* __tsan_default_options()
{
    return "halt_on_error=1:exitcode=66:second_deadlock_stack=1";
}

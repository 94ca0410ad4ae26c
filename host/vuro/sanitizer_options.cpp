// What AddressSanitizer must leave alone in a 32-bit process of ours.

// The leak check hangs under the emulator, and faults belong to the RTOS layer. The build names this symbol
// to the linker, because the sanitizer's runtime has a default for the function below.
extern "C" const char kandrel_sanitizer_options[] =
    "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:use_sigaltstack=0";

extern "C" const char* __asan_default_options() { return kandrel_sanitizer_options; }

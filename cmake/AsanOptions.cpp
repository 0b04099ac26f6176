// Linked into every program of the address sanitizer build. The sanitizer's runtime asks the
// program for these as it starts, so a test program, the app or the command line started by hand
// or by a stress script behaves as one run by ctest; ASAN_OPTIONS and UBSAN_OPTIONS set by the
// caller still win.
//
// allocator_may_return_null: an allocation the sanitizer's allocator cannot give returns null, as
// the C library's does, instead of ending the process in a report. The out-of-memory paths (GLib's
// end on a failed g_malloc, which the program answers by removing what it was writing; a decoder
// refusing a frame it cannot have) then run as they do unsanitized.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// halt_on_error: undefined behaviour ends the program where it happens, with its stack, rather
// than a line on standard error that a run by hand (or one whose output is read as JSON) passes by.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

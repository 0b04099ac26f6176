// Linked into every program of the thread sanitizer build, beside its suppressions: the runtime
// asks the program for these as it starts, so a program run by hand or by a stress script behaves
// as one run by ctest; TSAN_OPTIONS set by the caller still wins.
//
// die_after_fork=0: a test runs pieces of itself in a forked child of a process whose threads are
// running (signal masks, the end of a run that cannot have its memory), and the command line and
// the app start ffmpeg and their other helpers the same way.
// allocator_may_return_null: an allocation the sanitizer's allocator cannot give returns null, as
// the C library's does, so the out-of-memory paths run as they do unsanitized (as in the address
// sanitizer's build).
extern "C" const char* __tsan_default_options() { return "die_after_fork=0:allocator_may_return_null=1"; }

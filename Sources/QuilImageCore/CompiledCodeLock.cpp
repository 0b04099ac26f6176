#include "QuilImageCore/CompiledCodeLock.hpp"

#include <dlfcn.h>
#include <mutex>

#include <orc/orcprogram.h>

namespace quilimage {
namespace {

// Recursive in case a later liborc calls one of these from inside the other through its own
// exported name. Never destroyed: a libvips worker may end a pipeline during static teardown.
std::recursive_mutex& codeLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

using Compile = OrcCompileResult (*)(OrcProgram*);
using Free = void (*)(OrcProgram*);

template <typename Function>
Function libraryOwn(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

Compile libraryCompile() {
    static const Compile function = libraryOwn<Compile>("orc_program_compile");
    return function;
}

Free libraryFree() {
    static const Free function = libraryOwn<Free>("orc_program_free");
    return function;
}

} // namespace

bool compiledCodeIsSerialised() {
    return libraryCompile() != nullptr && libraryFree() != nullptr &&
           dlsym(RTLD_DEFAULT, "orc_program_compile") == reinterpret_cast<void*>(&orc_program_compile) &&
           dlsym(RTLD_DEFAULT, "orc_program_free") == reinterpret_cast<void*>(&orc_program_free);
}

} // namespace quilimage

extern "C" {

__attribute__((visibility("default"))) OrcCompileResult orc_program_compile(OrcProgram* program) {
    const quilimage::Compile compile = quilimage::libraryCompile();
    if (compile == nullptr) {
        // Not reachable while liborc is loaded; libvips takes a failed compile as "use plain C".
        return ORC_COMPILE_RESULT_UNKNOWN_COMPILE;
    }
    const std::lock_guard held(quilimage::codeLock());
    return compile(program);
}

__attribute__((visibility("default"))) void orc_program_free(OrcProgram* program) {
    const quilimage::Free free = quilimage::libraryFree();
    if (free == nullptr) {
        return;
    }
    const std::lock_guard held(quilimage::codeLock());
    free(program);
}

} // extern "C"

/*
 * Switches the whole process to the de_DE.UTF-8 locale. If the system lacks it, localedef compiles
 * it into the object's temporary folder, LOCPATH is pointed there, and the switch is tried once
 * more. The destructor puts back the locale saved at the start.
 */
#include "Support/CommaDecimalLocale.hpp"

#include <clocale>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quiltest {
namespace {

constexpr const char* germanLocale = "de_DE.UTF-8";

bool compileGermanLocale(const std::filesystem::path& folder) {
    const std::string output = (folder / germanLocale).string();
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", output.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        return false;
    }
    int status = 0;
    // True only when localedef could be spawned and exited with status 0.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

CommaDecimalLocale::CommaDecimalLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied into a string because the text setlocale returns may be overwritten by the next
    // setlocale call.
    previous_ = current != nullptr ? current : "C";
    if (std::setlocale(LC_ALL, germanLocale) != nullptr) {
        active_ = true;
        return;
    }
    if (!compileGermanLocale(folder_.path())) {
        return;
    }
    locpath_.emplace("LOCPATH", folder_.path().c_str());
    active_ = std::setlocale(LC_ALL, germanLocale) != nullptr;
}

CommaDecimalLocale::~CommaDecimalLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

} // namespace quiltest

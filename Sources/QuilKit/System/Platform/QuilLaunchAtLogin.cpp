#include "QuilKit/System/Platform/QuilLaunchAtLogin.hpp"

#include "QuilKit/Utilities/QuilAtomicFile.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quilkit {
namespace {

// The escapes of a Desktop Entry string value.
std::string escapeString(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        // A parser trims spaces after "=", so a leading one is written as an escape.
        case ' ': out += i == 0 ? "\\s" : " "; break;
        default: out += c;
        }
    }
    return out;
}

// One Exec argument, always quoted: inside the quotes '"', '`', '$' and '\' take a backslash;
// '%' is doubled so it never reads as a field code. The string escapes apply on top, which is
// why a backslash in the path ends up as four in the file.
std::string quoteExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    return escapeString(quoted);
}

bool isUsableIdentifier(const std::string& identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string::npos && identifier.find('\0') == std::string::npos;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return "";
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Writes `text` to `file` through a temporary file in the same folder renamed over it, so the
// session never reads a half-written entry.
bool writeAtomically(const std::filesystem::path& file, const std::string& text) {
    try {
        QuilAtomicFile::write(file, text, 0644);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

std::filesystem::path QuilLaunchAtLogin::entryPath() {
    const std::string identifier = QuilBundle::main().identifier;
    if (!isUsableIdentifier(identifier)) {
        return {};
    }
    return QuilPaths::configHome() / "autostart" / (identifier + ".desktop");
}

std::string QuilLaunchAtLogin::desktopEntry(const std::filesystem::path& executable, std::string_view name) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + escapeString(name) + "\n"
           "Exec=" + quoteExecArgument(executable.string()) + "\n"
           "Terminal=false\n";
}

bool QuilLaunchAtLogin::isEnabled() {
    const auto path = entryPath();
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inMainGroup || equals == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(std::string_view(text).substr(0, equals));
        const std::string value = trimmed(std::string_view(text).substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    return true;
}

bool QuilLaunchAtLogin::setEnabled(bool enabled) {
    const auto path = entryPath();
    if (path.empty()) {
        return false;
    }
    if (!enabled) {
        return ::unlink(path.c_str()) == 0;
    }
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) {
        return false;
    }
    return writeAtomically(path, desktopEntry(executable, QuilBundle::main().displayName));
}

} // namespace quilkit

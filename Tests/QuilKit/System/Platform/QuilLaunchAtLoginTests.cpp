/*
 * Checks that an autostart entry built by QuilLaunchAtLogin starts exactly the given program when
 * a session launcher reads it back, and that enabling and disabling write and remove that entry.
 * The entry lives under XDG_CONFIG_HOME/autostart and is named after the main bundle's identifier.
 * isEnabled honours Hidden and X-GNOME-Autostart-enabled, but only inside the Desktop Entry group.
 * An unwritable folder or an identifier that is not a plain name makes every call report false.
 * The helpers decode entries with GLib, and BundleGuard puts back any main bundle a test swaps in.
 */
#include "QuilKit/System/Platform/QuilLaunchAtLogin.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "Support/TestEnvironment.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

using quilkit::QuilLaunchAtLogin;

namespace {

// Reads an entry's Exec back the way a session launcher does: string escapes (GKeyFile), then
// the quoting (a shell-style split), then "%%" as a literal "%".
std::vector<std::string> launchArguments(const std::string& entryText) {
    // Each early return below frees everything allocated up to that point, so a malformed entry
    // records a failure without leaking.
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    std::vector<std::string> arguments;
    if (!g_key_file_load_from_data(file, entryText.c_str(), entryText.size(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << "not a key file: " << error->message;
        g_clear_error(&error);
        g_key_file_free(file);
        return arguments;
    }
    // g_key_file_get_string undoes the key-file escapes (such as \s and \\), which is the first
    // layer the entry writer had to apply.
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    // The key file can be freed here because the returned string is separately allocated and freed
    // later with g_free.
    g_key_file_free(file);
    if (exec == nullptr) {
        ADD_FAILURE() << "no Exec: " << error->message;
        g_clear_error(&error);
        return arguments;
    }
    gchar** argv = nullptr;
    // The split follows sh quoting rules, so spaces, quotes, backslashes and metacharacters in the
    // path must arrive quoted for it to come back as one argument.
    if (!g_shell_parse_argv(exec, nullptr, &argv, &error)) {
        ADD_FAILURE() << "Exec does not split: " << exec;
        g_clear_error(&error);
        g_free(exec);
        return arguments;
    }
    g_free(exec);
    for (gchar** argument = argv; *argument != nullptr; ++argument) {
        std::string text = *argument;
        std::string literal;
        // Any '%' not followed by a second '%' is a field code such as %u that a launcher would
        // expand, so it is reported. "%%" collapses to one '%': for "100%% done", i skips the
        // first '%' and appends the second.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%') {
                if (i + 1 >= text.size() || text[i + 1] != '%') {
                    ADD_FAILURE() << "a field code in " << text;
                }
                ++i;
            }
            literal += text[i];
        }
        arguments.push_back(literal);
    }
    g_strfreev(argv);
    return arguments;
}

// Load and lookup errors are ignored, so a missing file, group or key all come back as an empty
// string.
std::string keyValue(const std::string& entryText, const char* key) {
    GKeyFile* file = g_key_file_new();
    g_key_file_load_from_data(file, entryText.c_str(), entryText.size(), G_KEY_FILE_NONE, nullptr);
    gchar* value = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
    std::string result = value ? value : "";
    g_free(value);
    g_key_file_free(file);
    return result;
}

// Copies the main bundle when it is built and reinstalls it with setMain on destruction, so
// identifier changes made in a test cannot leak into later tests.
class BundleGuard {
public:
    BundleGuard() : saved_(quilkit::QuilBundle::main()) {}
    ~BundleGuard() { quilkit::QuilBundle::setMain(saved_); }

private:
    quilkit::QuilBundle saved_;
};

} // namespace

TEST(QuilLaunchAtLogin, ExecLaunchesExactlyTheGivenPath) {
    // The paths cover spaces, '%' and strings that look like field codes, both quote kinds, shell
    // metacharacters, backslashes, control characters and non-ASCII text. Every one must survive
    // all three decoding layers as a single, unchanged argument.
    for (const std::string path : {"/usr/bin/quilconvert", "/opt/My Apps/Quil Convert", "/home/u/100% done/app",
                                   "/tmp/%u %f %%", "/tmp/quote\"s and 'single'", "/tmp/$HOME/`id`/;&|<>*?#()~",
                                   "/tmp/back\\slash\\\\twice", "/tmp/new\nline\ttab\rreturn", "/tmp/ü/日本"}) {
        SCOPED_TRACE(path);
        // The leading and trailing spaces, the '=' and the trailing backslash check that Name is
        // escaped so the value reads back byte for byte.
        const std::string entry = QuilLaunchAtLogin::desktopEntry(path, " Quil = Convert\\ ");
        EXPECT_EQ(launchArguments(entry), std::vector<std::string>{path});
        EXPECT_EQ(keyValue(entry, "Name"), " Quil = Convert\\ ");
        EXPECT_EQ(keyValue(entry, "Type"), "Application");
    }
}

TEST(QuilLaunchAtLogin, EnableDisableRoundTripInTheAutostartFolder) {
    quiltest::TempDir dir;
    // The space and '%' in the config folder name check that entryPath uses the variable as given,
    // with no quoting or expansion.
    const auto config = dir / "con fig 100%";
    quiltest::ScopedEnv configHome("XDG_CONFIG_HOME", config.c_str());
    const auto entry = config / "autostart" / (quilkit::QuilBundle::main().identifier + ".desktop");
    // This is an ASSERT so that a wrong location stops the test before anything is written outside
    // the temporary folder.
    ASSERT_EQ(QuilLaunchAtLogin::entryPath(), entry);

    EXPECT_FALSE(QuilLaunchAtLogin::isEnabled());
    // Disabling when no entry exists reports false, because there is nothing to remove.
    EXPECT_FALSE(QuilLaunchAtLogin::setEnabled(false)) << "nothing to remove";

    ASSERT_TRUE(QuilLaunchAtLogin::setEnabled(true));
    EXPECT_TRUE(QuilLaunchAtLogin::isEnabled());
    const std::string text = quiltest::readFile(entry);
    // Exec must name the running executable resolved through /proc/self/exe, not a relative or
    // symlinked spelling.
    EXPECT_EQ(launchArguments(text), std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe")});
    EXPECT_EQ(keyValue(text, "Name"), quilkit::QuilBundle::main().displayName);
    ASSERT_TRUE(QuilLaunchAtLogin::setEnabled(true)) << "enabling again replaces the entry";
    EXPECT_EQ(quiltest::readFile(entry), text);
    // Exactly one file may sit in the autostart folder, so a second enable must leave no extra or
    // temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";

    EXPECT_TRUE(QuilLaunchAtLogin::setEnabled(false));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(QuilLaunchAtLogin::isEnabled());
}

TEST(QuilLaunchAtLogin, AnEntryTheSessionSwitchedOffIsNotEnabled) {
    quiltest::TempDir dir;
    quiltest::ScopedEnv configHome("XDG_CONFIG_HOME", dir.path().c_str());
    const auto entry = QuilLaunchAtLogin::entryPath();
    // Whitespace around '=' still counts. Hidden set inside a Desktop Action group is ignored,
    // because only the Desktop Entry group decides.
    struct Case { std::string extra; bool enabled; };
    for (const Case& c : std::vector<Case>{{"", true},
                                           {"Hidden=true\n", false},
                                           {"Hidden = true\n", false},
                                           {"Hidden=false\n", true},
                                           {"X-GNOME-Autostart-enabled=false\n", false},
                                           {"X-GNOME-Autostart-enabled=true\n", true},
                                           {"[Desktop Action quit]\nHidden=true\n", true}}) {
        SCOPED_TRACE(c.extra);
        // Each case overwrites the whole entry, so no key carries over from the previous case.
        quiltest::writeFile(entry, "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/true\n" + c.extra);
        EXPECT_EQ(QuilLaunchAtLogin::isEnabled(), c.enabled);
    }
    // After the loop, the entry left on disk is the action-group case; enabling again must leave
    // an entry that reads as enabled.
    ASSERT_TRUE(QuilLaunchAtLogin::setEnabled(true));
    EXPECT_TRUE(QuilLaunchAtLogin::isEnabled()) << "enabling rewrites a switched-off entry";
}

TEST(QuilLaunchAtLogin, FailuresReadAsFalse) {
    quiltest::TempDir dir;
    quiltest::ScopedEnv configHome("XDG_CONFIG_HOME", dir.path().c_str());
    // A file where the autostart folder belongs: nothing can be written there.
    quiltest::writeFile(dir / "autostart", "not a folder");
    // The autostart path is a regular file, so the entry cannot be created, and both setEnabled
    // and isEnabled report false.
    EXPECT_FALSE(QuilLaunchAtLogin::setEnabled(true));
    EXPECT_FALSE(QuilLaunchAtLogin::isEnabled());

    BundleGuard guard;
    // Empty, "..", and identifiers holding a slash are all refused: entryPath turns empty and
    // nothing is written.
    for (const char* identifier : {"", "..", "../escape", "a/b"}) {
        SCOPED_TRACE(identifier);
        auto bundle = quilkit::QuilBundle::main();
        bundle.identifier = identifier;
        quilkit::QuilBundle::setMain(bundle);
        EXPECT_EQ(QuilLaunchAtLogin::entryPath(), std::filesystem::path());
        EXPECT_FALSE(QuilLaunchAtLogin::setEnabled(true));
        EXPECT_FALSE(QuilLaunchAtLogin::isEnabled());
    }
    // "../escape" would have resolved to this file next to the autostart folder, so its absence
    // shows the traversal was refused.
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.desktop"));
}

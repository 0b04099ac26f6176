#pragma once

// Siblings of the suite as the widget tests stage them in the sandbox: a tool script in
// ~/.local/bin, a desktop entry in $XDG_DATA_HOME/applications. The sandbox lasts as long as the
// test program, and a run may hold every test in one process, so each test starts with nothing
// staged (StagedSiblingsCleaner) instead of with what the tests before it left.

#include "QuilKit/System/Suite/QuilSuiteApp.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace quiltest {

inline std::filesystem::path localBin() { return std::filesystem::path(std::getenv("HOME")) / ".local" / "bin"; }

// Installs `<raw value lower-cased>-cli` running `body` as a shell script.
inline std::filesystem::path installSiblingTool(const std::string& lowerName, const std::string& body) {
    const auto path = localBin() / (lowerName + "-cli");
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

inline std::filesystem::path applicationEntries() {
    return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
}

inline std::filesystem::path installSiblingEntry(quilkit::QuilSuiteApp app) {
    const auto path = applicationEntries() / (app.bundleIdentifier() + ".desktop");
    writeFile(path, "[Desktop Entry]\nType=Application\nName=" + app.rawValue() + "\nExec=/bin/true\n");
    return path;
}

// Removes every staged tool and entry before each test of the program starts.
class StagedSiblingsCleaner final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        std::filesystem::remove_all(localBin());
        std::filesystem::remove_all(applicationEntries());
    }
};

inline const bool stagedSiblingsCleanerAppended = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StagedSiblingsCleaner);
    return true;
}();

// Runs the event loop until `condition` holds or `limit` passed (CI machines are slow).
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

} // namespace quiltest

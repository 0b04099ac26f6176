#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace quiltest {

// The per-process sandbox that main() sets up before any test runs: HOME and every XDG folder
// point inside it, so tests never reach the user's real files.
const std::filesystem::path& sandboxRoot();

// A fresh folder inside the sandbox, removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A tmpfs of `size` (mount's own notation: "64k") on an empty folder for the object's lifetime,
// to fill a disk on purpose, or, `readOnly`, one that takes no file, whoever asks (root too).
// Mounting needs root: `failure()` says why it could not be mounted.
class SmallFileSystem {
public:
    SmallFileSystem(std::filesystem::path folder, const std::string& size, bool readOnly = false);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::string& failure() const { return failure_; }

private:
    std::filesystem::path folder_;
    std::string failure_;
};

// Sets an environment variable for the lifetime of the object and restores the old value after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

void writeFile(const std::filesystem::path& path, const std::string& contents);

// Polls `condition` every 10 ms until it holds or `limit` has passed (generous: CI machines are
// loaded); answers the condition's last value.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));
std::string readFile(const std::filesystem::path& path);

} // namespace quiltest

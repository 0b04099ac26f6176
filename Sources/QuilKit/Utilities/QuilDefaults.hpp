#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quilkit {

// One stored value: text, integer, real number, flag, raw bytes, or a dictionary or list of
// values. Bytes stay bytes: they never read back as text and text never reads back as bytes.
struct QuilDefaultsValue {
    using Bytes = std::vector<std::uint8_t>;
    using Dictionary = std::map<std::string, QuilDefaultsValue>;
    using List = std::vector<QuilDefaultsValue>;
    using Storage = std::variant<std::string, std::int64_t, double, bool, Bytes, Dictionary, List>;

    Storage storage;

    QuilDefaultsValue() : storage(std::string()) {}
    QuilDefaultsValue(std::string v) : storage(std::move(v)) {}
    QuilDefaultsValue(const char* v) : storage(std::string(v)) {}
    QuilDefaultsValue(std::int64_t v) : storage(v) {}
    QuilDefaultsValue(int v) : storage(static_cast<std::int64_t>(v)) {}
    QuilDefaultsValue(double v) : storage(v) {}
    QuilDefaultsValue(bool v) : storage(v) {}
    QuilDefaultsValue(Bytes v) : storage(std::move(v)) {}
    QuilDefaultsValue(Dictionary v) : storage(std::move(v)) {}
    QuilDefaultsValue(List v) : storage(std::move(v)) {}

    template <typename T> const T* get() const { return std::get_if<T>(&storage); }
    bool operator==(const QuilDefaultsValue&) const = default;
};

// The user defaults: a typed key/value store kept as one JSON file per domain,
// $XDG_CONFIG_HOME/lumigrove/<domain>.json. Writes take an exclusive lock on a side file, re-read
// the current contents, and replace the file atomically, so concurrent writers in several
// processes never lose each other's keys. Reads notice a replaced file (another process's write)
// and load it again. A missing or unreadable file reads as empty. Internally locked; any thread.
class QuilDefaults {
public:
    // The program's own domain (the main bundle's identifier). Re-reads XDG_CONFIG_HOME when the
    // folder changed, so tests that repoint it get a fresh store.
    static QuilDefaults& standard();

    // A store for `domain` under `folder` (default $XDG_CONFIG_HOME/lumigrove).
    explicit QuilDefaults(std::string domain, std::optional<std::filesystem::path> folder = std::nullopt);

    std::optional<QuilDefaultsValue> value(const std::string& key) const;
    // Typed reads: absent when the key is missing or holds another type.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> number(const std::string& key) const; // integers read as numbers too
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<QuilDefaultsValue::Bytes> data(const std::string& key) const;
    std::optional<QuilDefaultsValue::Dictionary> dictionary(const std::string& key) const;

    // Throws std::system_error when the file cannot be written, std::invalid_argument when a
    // text (or dictionary key) in `value` is not valid UTF-8; nothing is written then.
    void set(const std::string& key, QuilDefaultsValue value);
    void remove(const std::string& key);

    const std::filesystem::path& filePath() const { return file_; }

private:
    struct Snapshot;
    std::shared_ptr<const Snapshot> load() const;
    void modify(const std::function<void(QuilDefaultsValue::Dictionary&)>& change);

    std::filesystem::path file_;
    mutable std::mutex lock_;
    mutable std::shared_ptr<const Snapshot> cache_;
};

} // namespace quilkit

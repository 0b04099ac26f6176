/*
 * Stores typed values as one JSON file per domain, guarded by two locks: an in-process mutex
 * around the cached snapshot and an flock on a side file shared by writers in every process.
 * encode() and decode() map each value to a one-member object tagged with its type, and back
 * again; readValues() parses the file leniently. Reads go through load(), which compares the
 * file's stat identity with the cached snapshot and parses again only when it changed. Writes go
 * through modify(), which locks, re-reads, applies the change, serialises, replaces the file
 * atomically and caches the result. standard() hands out a shared instance and retires it when the
 * folder or domain changes.
 */
#include "QuilKit/Utilities/QuilDefaults.hpp"

#include "QuilKit/Utilities/Base64.hpp"
#include "QuilKit/Utilities/QuilAtomicFile.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilFileDescriptor.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quilkit {
namespace {

using json = nlohmann::json;

// Each value is stored as a one-member object whose key names its type, so bytes, integers and
// text survive a round trip as themselves.
json encode(const QuilDefaultsValue& value) {
    // The final else branch covers List, the only alternative left after the six tested ones.
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return {{"string", v}};
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return {{"integer", v}};
            } else if constexpr (std::is_same_v<T, double>) {
                return {{"real", v}};
            } else if constexpr (std::is_same_v<T, bool>) {
                return {{"bool", v}};
            } else if constexpr (std::is_same_v<T, QuilDefaultsValue::Bytes>) {
                // JSON strings hold only text, so bytes are stored as base64 and decoded back on
                // reading.
                return {{"data", base64Encode(v)}};
            } else if constexpr (std::is_same_v<T, QuilDefaultsValue::Dictionary>) {
                json members = json::object();
                for (const auto& [key, member] : v) {
                    members[key] = encode(member);
                }
                return {{"dictionary", members}};
            } else {
                json items = json::array();
                for (const auto& item : v) {
                    items.push_back(encode(item));
                }
                return {{"list", items}};
            }
        },
        value.storage);
}

std::optional<QuilDefaultsValue> decode(const json& node) {
    // Exactly one member is required: {} or an object with two tags is not a value.
    if (!node.is_object() || node.size() != 1) {
        return std::nullopt;
    }
    const auto member = node.begin();
    const std::string& type = member.key();
    const json& payload = member.value();
    if (type == "string" && payload.is_string()) {
        return QuilDefaultsValue(payload.get<std::string>());
    }
    // An integer tag rejects 3.5, while "real" below takes any number, so {"real": 2} reads back
    // as 2.0.
    if (type == "integer" && payload.is_number_integer()) {
        return QuilDefaultsValue(payload.get<std::int64_t>());
    }
    if (type == "real" && payload.is_number()) {
        return QuilDefaultsValue(payload.get<double>());
    }
    if (type == "bool" && payload.is_boolean()) {
        return QuilDefaultsValue(payload.get<bool>());
    }
    if (type == "data" && payload.is_string()) {
        // Malformed base64 rejects this value instead of yielding partial bytes.
        if (auto bytes = base64Decode(payload.get_ref<const std::string&>())) {
            return QuilDefaultsValue(std::move(*bytes));
        }
        return std::nullopt;
    }
    if (type == "dictionary" && payload.is_object()) {
        QuilDefaultsValue::Dictionary members;
        for (const auto& [key, member] : payload.items()) {
            auto decoded = decode(member);
            // One bad nested member rejects the whole dictionary. readValues then drops only the
            // top-level key holding it.
            if (!decoded) {
                return std::nullopt;
            }
            members.emplace(key, std::move(*decoded));
        }
        return QuilDefaultsValue(std::move(members));
    }
    if (type == "list" && payload.is_array()) {
        QuilDefaultsValue::List items;
        for (const auto& item : payload) {
            auto decoded = decode(item);
            if (!decoded) {
                return std::nullopt;
            }
            items.push_back(std::move(*decoded));
        }
        return QuilDefaultsValue(std::move(items));
    }
    return std::nullopt;
}

// Reads the file; a value that does not decode is dropped alone, an unreadable file reads empty.
QuilDefaultsValue::Dictionary readValues(const std::filesystem::path& file) {
    QuilDefaultsValue::Dictionary values;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return values;
    }
    // With exceptions turned off, malformed JSON yields a discarded value instead of throwing;
    // that value is not an object, so the file reads as empty.
    const json document = json::parse(in, nullptr, false);
    if (!document.is_object() || !document.contains("values") || !document["values"].is_object()) {
        return values;
    }
    for (const auto& [key, node] : document["values"].items()) {
        if (auto decoded = decode(node)) {
            values.emplace(key, std::move(*decoded));
        }
    }
    return values;
}

struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identify(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return {};
    }
    // Device, inode, size and modification time together identify one version of the file; a
    // rename over it brings a new inode.
    return {true, info.st_dev, info.st_ino, info.st_size,
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

struct QuilDefaults::Snapshot {
    FileIdentity identity;
    QuilDefaultsValue::Dictionary values;
};

QuilDefaults& QuilDefaults::standard() {
    static std::mutex lock;
    static std::unique_ptr<QuilDefaults> instance;
    static std::filesystem::path folder;
    std::lock_guard guard(lock);
    const auto wanted = QuilPaths::configHome() / "lumigrove";
    const auto domain = QuilBundle::main().identifier;
    // For example, domain "a.b" lives in "a.b.json", whose stem is "a.b". A changed bundle
    // identifier or a repointed config folder makes a new instance.
    if (!instance || folder != wanted || instance->file_.stem() != domain) {
        // Instances are never destroyed while the process runs, so references stay valid
        // after the folder changes (tests repoint XDG_CONFIG_HOME).
        static std::vector<std::unique_ptr<QuilDefaults>> retired;
        if (instance) {
            retired.push_back(std::move(instance));
        }
        // The folder is passed explicitly, so the new file path matches `wanted`, which is then
        // recorded for the next comparison.
        instance = std::make_unique<QuilDefaults>(domain, wanted);
        folder = wanted;
    }
    return *instance;
}

QuilDefaults::QuilDefaults(std::string domain, std::optional<std::filesystem::path> folder)
    : file_((folder ? *folder : QuilPaths::configHome() / "lumigrove") / (domain + ".json")) {}

std::shared_ptr<const QuilDefaults::Snapshot> QuilDefaults::load() const {
    // The stat call runs outside the lock. Two threads may both parse the file, and each caches a
    // valid snapshot; the later one stays.
    const FileIdentity now = identify(file_);
    {
        std::lock_guard guard(lock_);
        // A missing file also matches: its all-default identity is reused until the file appears.
        if (cache_ && cache_->identity == now) {
            return cache_;
        }
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->identity = now;
    if (now.exists) {
        // If the file vanishes between stat and read, readValues returns an empty dictionary.
        snapshot->values = readValues(file_);
    }
    std::lock_guard guard(lock_);
    cache_ = snapshot;
    // Callers hold a shared pointer to a const snapshot, so a later write replacing cache_ never
    // changes values they are reading.
    return snapshot;
}

std::optional<QuilDefaultsValue> QuilDefaults::value(const std::string& key) const {
    const auto snapshot = load();
    if (auto it = snapshot->values.find(key); it != snapshot->values.end()) {
        return it->second;
    }
    return std::nullopt;
}

namespace {
template <typename T>
std::optional<T> typed(const std::optional<QuilDefaultsValue>& value) {
    if (value) {
        if (const T* v = value->get<T>()) {
            return *v;
        }
    }
    return std::nullopt;
}
} // namespace

std::optional<std::string> QuilDefaults::string(const std::string& key) const { return typed<std::string>(value(key)); }
std::optional<std::int64_t> QuilDefaults::integer(const std::string& key) const { return typed<std::int64_t>(value(key)); }
std::optional<bool> QuilDefaults::boolean(const std::string& key) const { return typed<bool>(value(key)); }
std::optional<QuilDefaultsValue::Bytes> QuilDefaults::data(const std::string& key) const {
    return typed<QuilDefaultsValue::Bytes>(value(key));
}
std::optional<QuilDefaultsValue::Dictionary> QuilDefaults::dictionary(const std::string& key) const {
    return typed<QuilDefaultsValue::Dictionary>(value(key));
}
std::optional<double> QuilDefaults::number(const std::string& key) const {
    const auto v = value(key);
    if (v) {
        if (const double* d = v->get<double>()) return *d;
        // Integers above 2^53 round to the nearest double here.
        if (const std::int64_t* i = v->get<std::int64_t>()) return static_cast<double>(*i);
    }
    return std::nullopt;
}

void QuilDefaults::set(const std::string& key, QuilDefaultsValue value) {
    // The lambda captures by reference, which is sound because modify() calls it before returning.
    modify([&](QuilDefaultsValue::Dictionary& values) { values[key] = std::move(value); });
}

void QuilDefaults::remove(const std::string& key) {
    modify([&](QuilDefaultsValue::Dictionary& values) { values.erase(key); });
}

void QuilDefaults::modify(const std::function<void(QuilDefaultsValue::Dictionary&)>& change) {
    const auto folder = file_.parent_path();
    std::error_code error;
    // An existing folder is not an error; only a failed creation throws.
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw std::system_error(error, "cannot create " + folder.string());
    }
    // The data file is replaced by rename, so the lock lives on a side file that never moves.
    const auto lockPath = file_.string() + ".lock";
    // The lock file is created with mode 0600 if needed and never deleted, so every writer locks
    // the same inode.
    QuilFileDescriptor lockFile(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lockFile.get() < 0) {
        throwErrno("cannot open " + lockPath);
    }
    // flock blocks until other writers release the lock and is retried after a signal. The lock is
    // released when lockFile closes at the end of modify(), including when it throws.
    while (::flock(lockFile.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            throwErrno("cannot lock " + lockPath);
        }
    }

    // The values are read from the file, not from the cache, while the lock is held, so keys
    // written by other processes are kept.
    auto values = readValues(file_);
    change(values);
    json members = json::object();
    for (const auto& [key, value] : values) {
        members[key] = encode(value);
    }
    std::string text;
    try {
        // dump() throws type_error on text that is not valid UTF-8, both in values and in keys. It
        // runs before anything is written, so a failure leaves the file untouched.
        text = json{{"version", 1}, {"values", members}}.dump(2) + "\n";
    } catch (const json::type_error&) {
        // JSON holds Unicode text only; raw bytes belong in a bytes value.
        throw std::invalid_argument("a text stored in the defaults is not valid UTF-8");
    }

    QuilAtomicFile::write(file_, text, 0600);

    auto snapshot = std::make_shared<Snapshot>();
    // The lock is still held, so no locking writer can replace the file before this stat. The next
    // load() then matches the identity and does not parse again.
    snapshot->identity = identify(file_);
    snapshot->values = std::move(values);
    std::lock_guard guard(lock_);
    cache_ = std::move(snapshot);
}

} // namespace quilkit

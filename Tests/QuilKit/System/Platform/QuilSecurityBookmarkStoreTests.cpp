/*
 * Exercises QuilSecurityBookmarkStore, which keeps a dictionary in QuilDefaults mapping
 * standardised folder paths to bookmark byte blobs. Saving standardises the path first, then
 * writes the blob. Resolving returns the entries that decode and still exist, sorted by code
 * point, while keeping the rest. Removal matches the stored text exactly. The tests also cover
 * malformed stored values, paths that cannot be saved, concurrent saves, the blob format and the
 * start/stop hooks around scoped access.
 */
#include "QuilKit/System/Platform/QuilSecurityBookmarkStore.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using quilkit::QuilDefaults;
using quilkit::QuilDefaultsValue;
using quilkit::QuilSecurityBookmarkStore;
namespace fs = std::filesystem;

namespace {

// The dictionary of bookmarks is stored under this defaults key.
constexpr const char* key = "com.lumigrove.quilconvert.bookmarks";

// A store over its own defaults file, with a folder of targets.
struct Fixture {
    quiltest::TempDir config;
    quiltest::TempDir folders;
    // The members are built in declaration order: the temporary folders exist before defaults
    // opens its file, and defaults exists before store refers to it.
    QuilDefaults defaults{"com.example.bookmarks", config.path()};
    QuilSecurityBookmarkStore store{key, defaults};

    // Creates the folder and any missing parents, then returns it so it can be saved as an
    // existing target.
    fs::path make(const std::string& name) {
        fs::create_directories(folders / name);
        return folders / name;
    }
    // Returns an empty list when no dictionary is stored under the key.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        if (auto dictionary = defaults.dictionary(key)) {
            for (const auto& [k, v] : *dictionary) {
                out.push_back(k);
            }
        }
        return out;
    }
};

} // namespace

TEST(QuilSecurityBookmarkStore, PathFormsOfOneFolderShareOneEntry) {
    Fixture f;
    const fs::path a = f.make("x/a");
    f.make("x/b");
    const std::string base = (f.folders / "x").string();
    // The dot segments, the "b/.." detour, the trailing slash and the doubled slash all
    // standardise to x/a, so five saves leave one key.
    for (const std::string& form : {base + "/a", base + "/./a", base + "/b/../a", base + "/a/", base + "//a"}) {
        f.store.saveBookmark(form);
    }
    EXPECT_EQ(f.keys(), std::vector<std::string>{a.string()});
    EXPECT_EQ(f.store.resolveAllBookmarks(), std::vector<fs::path>{a});
}

TEST(QuilSecurityBookmarkStore, RemovalUsesTheExactStoredText) {
    Fixture f;
    const fs::path a = f.make("a");
    f.store.saveBookmark(a);
    // The "/." suffix is not standardised before lookup, so no key matches and nothing is removed.
    f.store.removeBookmark(a.string() + "/.");
    EXPECT_EQ(f.keys(), std::vector<std::string>{a.string()});
    f.store.removeBookmark(a.string());
    EXPECT_TRUE(f.keys().empty());
    // Removing the last entry leaves an empty dictionary stored, not a missing key.
    EXPECT_EQ(f.defaults.dictionary(key), QuilDefaultsValue::Dictionary{}) << "an empty dictionary stays stored";
}

TEST(QuilSecurityBookmarkStore, RemovingFromANewStoreWritesAnEmptyDictionary) {
    Fixture f;
    EXPECT_EQ(f.defaults.value(key), std::nullopt);
    f.store.removeBookmark("/anything");
    EXPECT_EQ(f.defaults.dictionary(key), QuilDefaultsValue::Dictionary{});
}

TEST(QuilSecurityBookmarkStore, MalformedStoredValuesReadAsEmptyAndAreReplaced) {
    // The three values are a string, a dictionary holding one valid blob and one non-byte value,
    // and a list. Each reads as empty as a whole. The next save replaces it, so even "/one" is
    // gone afterwards.
    const std::vector<QuilDefaultsValue> malformed{
        QuilDefaultsValue("a text"),
        QuilDefaultsValue(QuilDefaultsValue::Dictionary{
            {"/one", QuilDefaultsValue(QuilSecurityBookmarkStore::bookmarkData("/"))},
            {"/two", QuilDefaultsValue("not bytes")}}),
        QuilDefaultsValue(QuilDefaultsValue::List{}),
    };
    for (std::size_t i = 0; i < malformed.size(); ++i) {
        SCOPED_TRACE(i);
        Fixture f;
        f.defaults.set(key, malformed[i]);
        EXPECT_TRUE(f.store.resolveAllBookmarks().empty());
        const fs::path a = f.make("a");
        f.store.saveBookmark(a);
        EXPECT_EQ(f.keys(), std::vector<std::string>{a.string()});
    }
}

TEST(QuilSecurityBookmarkStore, CorruptOrDanglingEntriesAreSkippedButKept) {
    Fixture f;
    const fs::path good = f.make("good");
    const fs::path gone = f.make("gone");
    f.store.saveBookmark(good);
    f.store.saveBookmark(gone);
    fs::remove(gone);
    auto dictionary = *f.defaults.dictionary(key);
    // None of these three decode: "/corrupt" has a fifth byte that bookmarkPath does not accept,
    // "/garbage" lacks the header, and "/relative" holds a path that is not absolute.
    dictionary["/corrupt"] = QuilDefaultsValue(QuilDefaultsValue::Bytes{'Q', 'L', 'B', 'K', 9, '/'});
    dictionary["/garbage"] = QuilDefaultsValue(QuilDefaultsValue::Bytes{0x00, 0xFF});
    dictionary["/relative"] = QuilDefaultsValue(QuilDefaultsValue::Bytes{'Q', 'L', 'B', 'K', 1, 'a'});
    f.defaults.set(key, dictionary);

    EXPECT_EQ(f.store.resolveAllBookmarks(), std::vector<fs::path>{good});
    // The count is good, gone, and the three added entries; resolving skips four of them without
    // deleting any.
    EXPECT_EQ(f.keys().size(), 5u) << "nothing is dropped from the store";
}

TEST(QuilSecurityBookmarkStore, SavingAMissingPathFailsAndStoresNothing) {
    Fixture f;
    const fs::path a = f.make("a");
    f.store.saveBookmark(a);
    try {
        // The path standardises lexically to folders/nothere before checking, so the error names
        // that path with ENOENT, and the earlier entry is left alone.
        f.store.saveBookmark(f.folders / "missing" / ".." / "nothere");
        FAIL() << "expected a failure";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.path1(), f.folders / "nothere");
    }
    EXPECT_EQ(f.keys(), std::vector<std::string>{a.string()});
}

TEST(QuilSecurityBookmarkStore, AFolderNameThatIsNotUtf8FailsAndStoresNothing) {
    Fixture f;
    const fs::path a = f.make("a");
    f.store.saveBookmark(a);
    // A lone 0xE9 byte is not valid UTF-8, so saving fails with illegal_byte_sequence and the
    // folder is never stored.
    const fs::path latin1 = f.make("caf\xE9");
    try {
        f.store.saveBookmark(latin1);
        FAIL() << "expected a failure";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::illegal_byte_sequence);
        EXPECT_EQ(error.path1(), latin1);
    }
    EXPECT_EQ(f.keys(), std::vector<std::string>{a.string()});
    EXPECT_EQ(f.store.resolveAllBookmarks(), std::vector<fs::path>{a});
}

TEST(QuilSecurityBookmarkStore, ResolvedPathsComeBackInCodePointOrder) {
    Fixture f;
    // Code point order puts uppercase before lowercase and "é" (U+00E9) after all ASCII letters.
    for (const char* name : {"b", "Z", "a", "é", "A"}) {
        f.store.saveBookmark(f.make(name));
    }
    std::vector<std::string> names;
    for (const auto& path : f.store.resolveAllBookmarks()) {
        names.push_back(path.filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "Z", "a", "b", "é"}));
}

TEST(QuilSecurityBookmarkStore, ConcurrentSavesKeepEveryEntry) {
    Fixture f;
    std::vector<fs::path> folders;
    for (int i = 0; i < 12; ++i) {
        folders.push_back(f.make("f" + std::to_string(i)));
    }
    std::vector<std::thread> threads;
    // Three threads each save every third folder (thread 0 saves 0, 3, 6 and 9). All twelve
    // survive only if each read-modify-write of the dictionary excludes the others.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < 12; i += 3) {
                f.store.saveBookmark(folders[static_cast<std::size_t>(i)]);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(f.store.resolveAllBookmarks().size(), 12u);
}

TEST(QuilSecurityBookmarkStore, BlobHoldsTheStandardisedPath) {
    const auto data = QuilSecurityBookmarkStore::bookmarkData("/tmp/x");
    EXPECT_EQ(QuilSecurityBookmarkStore::bookmarkPath(data), fs::path("/tmp/x"));
    // Standardisation resolves "." and ".." and drops the trailing slash; the root stays "/".
    EXPECT_EQ(QuilSecurityBookmarkStore::standardizedPath("/tmp/x/./a/../b/"), fs::path("/tmp/x/b"));
    EXPECT_EQ(QuilSecurityBookmarkStore::standardizedPath("/"), fs::path("/"));
    // A relative path is made absolute against the current directory.
    EXPECT_EQ(QuilSecurityBookmarkStore::standardizedPath("rel"), fs::current_path() / "rel");
    for (const QuilDefaultsValue::Bytes& bad : std::vector<QuilDefaultsValue::Bytes>{
             {}, {'Q', 'L', 'B', 'K', 1}, {'Q', 'L', 'B', 'K', 2, '/'}, {'Q', 'L', 'B', 'X', 1, '/'},
             {'Q', 'L', 'B', 'K', 1, '/', 0, 'a'}}) {
        EXPECT_EQ(QuilSecurityBookmarkStore::bookmarkPath(bad), std::nullopt);
    }
}

TEST(QuilSecurityBookmarkStore, ScopedAccessStopsOnlyWhatStarted) {
    Fixture f;
    struct Case {
        bool started;
        bool bodyThrows;
    };
    for (const Case& c : std::vector<Case>{{false, false}, {false, true}, {true, false}, {true, true}}) {
        SCOPED_TRACE(::testing::Message() << "started " << c.started << " throws " << c.bodyThrows);
        int starts = 0;
        int stops = 0;
        int ran = 0;
        // The start hook's return value says whether access began. stop must run only in that
        // case, and it must also run when the body throws; the body runs once either way.
        const auto start = [&](const fs::path&) {
            ++starts;
            return c.started;
        };
        const auto stop = [&](const fs::path&) { ++stops; };
        const auto body = [&] {
            ++ran;
            if (c.bodyThrows) {
                throw std::runtime_error("body failed");
            }
            return 42;
        };
        if (c.bodyThrows) {
            EXPECT_THROW(f.store.withScopedAccess("/tmp", body, start, stop), std::runtime_error);
        } else {
            EXPECT_EQ(f.store.withScopedAccess("/tmp", body, start, stop), 42);
        }
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(stops, c.started ? 1 : 0);
    }
    // The overload without hooks just returns the body's result.
    EXPECT_EQ(f.store.withScopedAccess("/tmp", [] { return std::string("plain"); }), "plain");
}

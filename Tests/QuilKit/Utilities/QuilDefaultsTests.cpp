/*
 * Tests QuilDefaults, a keyed store of typed values kept in a per-domain JSON file inside a given
 * directory. Each test builds fresh instances over one temporary directory. It then checks what a
 * later instance, another process or other threads read back. Types survive a reload, invalid
 * UTF-8 is refused before anything is written, a corrupt file reads as empty, and writes from
 * separate instances merge instead of replacing each other's keys.
 */
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using quilkit::QuilDefaults;
using quilkit::QuilDefaultsValue;

TEST(QuilDefaults, ValuesKeepTheirTypesAcrossAReload) {
    quiltest::TempDir dir;
    const QuilDefaultsValue::Bytes bytes{0x00, 0xFF, 'h', 'i'};
    const QuilDefaultsValue::Dictionary nested{{"path", QuilDefaultsValue("/tmp/a")},
                                               {"blob", QuilDefaultsValue(bytes)}};
    {
        // The writer lives in its own scope, so it is destroyed before the reader opens the same
        // domain.
        QuilDefaults writer("com.example.test", dir.path());
        writer.set("text", "aGk=");
        writer.set("count", 42);
        writer.set("ratio", 0.5);
        writer.set("flag", true);
        writer.set("bytes", bytes);
        writer.set("nested", nested);
        writer.set("list", QuilDefaultsValue::List{QuilDefaultsValue(1), QuilDefaultsValue("two")});
    }
    QuilDefaults reader("com.example.test", dir.path());
    EXPECT_EQ(reader.string("text"), "aGk=");
    EXPECT_EQ(reader.data("text"), std::nullopt) << "text that looks like base64 is still text";
    EXPECT_EQ(reader.string("bytes"), std::nullopt) << "bytes never read back as text";
    EXPECT_EQ(reader.data("bytes"), bytes);
    EXPECT_EQ(reader.integer("count"), 42);
    // An integer value also reads back through number() as a double.
    EXPECT_EQ(reader.number("count"), 42.0);
    EXPECT_EQ(reader.number("ratio"), 0.5);
    EXPECT_EQ(reader.boolean("flag"), true);
    EXPECT_EQ(reader.dictionary("nested"), nested);
    ASSERT_TRUE(reader.value("list"));
    EXPECT_EQ(reader.value("list")->get<QuilDefaultsValue::List>()->size(), 2u);
    EXPECT_EQ(reader.value("missing"), std::nullopt);
}

TEST(QuilDefaults, RemoveDeletesOnlyThatKey) {
    quiltest::TempDir dir;
    QuilDefaults defaults("com.example.test", dir.path());
    defaults.set("a", "1");
    defaults.set("b", "2");
    defaults.remove("a");
    EXPECT_EQ(defaults.string("a"), std::nullopt);
    EXPECT_EQ(defaults.string("b"), "2");
}

TEST(QuilDefaults, TextThatIsNotUtf8IsRefusedAndNothingIsWritten) {
    quiltest::TempDir dir;
    QuilDefaults defaults("com.example.test", dir.path());
    defaults.set("kept", "value");
    // The lone byte 0xE9 in the value and the 0xFF in the nested key are not valid UTF-8, so both
    // calls must throw.
    EXPECT_THROW(defaults.set("bad", std::string("caf\xE9")), std::invalid_argument);
    EXPECT_THROW(defaults.set("nested", QuilDefaultsValue::Dictionary{{"k\xFF", QuilDefaultsValue(1)}}),
                 std::invalid_argument);
    // A fresh instance reads the file again. This shows the good key persisted and neither refused
    // key reached disk.
    QuilDefaults reader("com.example.test", dir.path());
    EXPECT_EQ(reader.string("kept"), "value");
    EXPECT_EQ(reader.value("bad"), std::nullopt);
    EXPECT_EQ(reader.value("nested"), std::nullopt);
}

TEST(QuilDefaults, CorruptFileReadsAsEmptyAndIsReplacedOnWrite) {
    quiltest::TempDir dir;
    // The store's file is named after the domain with a .json suffix, inside the given directory.
    quiltest::writeFile(dir / "com.example.test.json", "{not json");
    QuilDefaults defaults("com.example.test", dir.path());
    EXPECT_EQ(defaults.value("anything"), std::nullopt);
    defaults.set("key", "value");
    EXPECT_EQ(QuilDefaults("com.example.test", dir.path()).string("key"), "value");
}

TEST(QuilDefaults, ASecondProcessSeesTheChangeAndKeepsOtherKeys) {
    quiltest::TempDir dir;
    QuilDefaults parent("com.example.test", dir.path());
    parent.set("parent", "before");
    EXPECT_EQ(parent.string("child"), std::nullopt);

    // The child writes its own key and exits 0 only if it sees the parent's key. The parent then
    // reads through its existing instance, without reopening it, and must see the child's key.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QuilDefaults other("com.example.test", dir.path());
        other.set("child", "written");
        // _exit skips atexit handlers and static destructors, so the forked child does none of the
        // test program's end-of-run work.
        _exit(other.string("parent") == std::optional<std::string>("before") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(parent.string("child"), "written");
    EXPECT_EQ(parent.string("parent"), "before");
}

// Four threads each open their own instance and write ten distinct keys. All forty must be present
// afterwards, so each write has to merge with what the other writers stored.
TEST(QuilDefaults, ConcurrentWritersLoseNoKey) {
    quiltest::TempDir dir;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            QuilDefaults own("com.example.test", dir.path());
            for (int i = 0; i < 10; ++i) {
                own.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    QuilDefaults reader("com.example.test", dir.path());
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(reader.integer("k" + std::to_string(t) + "-" + std::to_string(i)), i);
        }
    }
}

TEST(QuilDefaults, StandardLivesUnderTheSandboxedConfigFolder) {
    const auto file = QuilDefaults::standard().filePath();
    EXPECT_EQ(file.parent_path(), quilkit::QuilPaths::configHome() / "lumigrove");
    // rfind with position 0 can only match at the start, so this checks that the file path begins
    // with the sandbox root.
    EXPECT_EQ(file.string().rfind(quiltest::sandboxRoot().string(), 0), 0u) << file;
}

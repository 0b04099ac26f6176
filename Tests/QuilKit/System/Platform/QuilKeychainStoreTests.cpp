/*
 * Checks the keychain store, which saves, loads and deletes one text secret per service and
 * account pair through libsecret. Each fixture test first starts a private keyring session.
 * Helpers plant or count items directly with libsecret under a schema of the same shape, so the
 * tests can check how the store treats items it did not write. The tests cover exact round trips,
 * replacement on a second save, failure on a locked keyring, exact matching of the pair, foreign
 * and non-UTF-8 items, and that the secret text never shows up in any file under the sandbox.
 */
#include "QuilKit/System/Platform/QuilKeychainError.hpp"
#include "QuilKit/System/Platform/QuilKeychainStore.hpp"
#include "Support/PrivateKeyringSession.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

using quilkit::QuilKeychainError;
using quilkit::QuilKeychainStore;

namespace {

// The schema the store files its items under, spelled out here so the tests can plant items
// the store did not write.
SecretSchema schemaNamed(const char* name) {
    // Zero-initialised, so the attribute list ends after the two entries as libsecret expects.
    SecretSchema schema{};
    schema.name = name;
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

// Must equal the schema name the store uses, or itemCount and the non-UTF-8 test would look in the
// wrong place.
const char* const storeSchemaName = "com.lumigrove.GenericPassword";

int itemCount(const std::string& service, const std::string& account) {
    const SecretSchema schema = schemaNamed(storeSchemaName);
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every match instead of the first, so duplicates left by a save
    // would show in the count.
    GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               service.c_str(), "account", account.c_str(), nullptr);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    const int count = static_cast<int>(g_list_length(items));
    // Frees the list and drops the reference held on each item.
    g_list_free_full(items, g_object_unref);
    return count;
}

// Compares raw bytes of every regular file below root.
bool anyFileContains(const std::filesystem::path& root, const std::string& needle) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && quiltest::readFile(entry.path()).find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class QuilKeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Started before each test; a non-empty result is the failure text.
        const std::string failure = quiltest::PrivateKeyringSession::start();
        ASSERT_TRUE(failure.empty()) << failure;
    }
};

} // namespace

TEST_F(QuilKeychainStoreTest, LoadGivesBackExactlyTheSavedText) {
    // The explicit length keeps the embedded NUL; the set also covers empty, non-ASCII, quote and
    // shell characters, and a 4096-byte secret.
    const std::string withNul("before\0after", 12);
    for (const std::string& secret : {std::string("ghp_token-123"), std::string(""),
                                      std::string("şifre 🔑 \"quoted\" \\ $HOME"), withNul,
                                      std::string(4096, 'k')}) {
        // Traced by size, since the secret itself may not print cleanly.
        SCOPED_TRACE(secret.size());
        QuilKeychainStore::save(secret, "com.lumigrove.tests", "round-trip");
        EXPECT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "round-trip"), secret);
    }
}

TEST_F(QuilKeychainStoreTest, SavingAgainReplacesTheOneItem) {
    QuilKeychainStore::save("first", "com.lumigrove.tests", "alice");
    QuilKeychainStore::save("second", "com.lumigrove.tests", "alice");
    EXPECT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "alice"), "second");
    // A second save replaces the item, so exactly one item holds the pair.
    EXPECT_EQ(itemCount("com.lumigrove.tests", "alice"), 1);
}

TEST_F(QuilKeychainStoreTest, AFailedSaveReportsTheStatusAndKeepsTheOldSecret) {
    QuilKeychainStore::save("old", "com.lumigrove.tests", "grace");
    // Locking makes the next save fail while the stored item stays untouched.
    ASSERT_EQ(quiltest::PrivateKeyringSession::setLocked(true), "");
    try {
        QuilKeychainStore::save("new", "com.lumigrove.tests", "grace");
        ADD_FAILURE() << "a save into a locked keyring must fail";
    } catch (const QuilKeychainError& error) {
        EXPECT_EQ(error.kind(), QuilKeychainError::saveFailed);
        EXPECT_FALSE(error.domain().empty());
        // The message names the status but must not contain the secret text.
        EXPECT_NE(std::string(error.what()).find("status"), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).find("new"), std::string::npos) << "the secret stays out of texts";
    }
    // While the keyring is locked, load returns nothing instead of throwing.
    EXPECT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "grace"), std::nullopt) << "locked items stay unread";

    ASSERT_EQ(quiltest::PrivateKeyringSession::setLocked(false), "");
    EXPECT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "grace"), "old");
    EXPECT_EQ(itemCount("com.lumigrove.tests", "grace"), 1);
}

TEST_F(QuilKeychainStoreTest, ServiceAndAccountAreComparedExactly) {
    QuilKeychainStore::save("secret", "com.lumigrove.tests", "alice");
    struct Case { const char* service; const char* account; };
    // Another service, a change of case, a prefix, a trailing space and an empty service all miss.
    for (const Case& c : {Case{"com.lumigrove.other", "alice"}, Case{"com.lumigrove.tests", "Alice"},
                          Case{"COM.LUMIGROVE.TESTS", "alice"}, Case{"com.lumigrove.tests", "alic"},
                          Case{"com.lumigrove.tests", "alice "}, Case{"", "alice"}}) {
        SCOPED_TRACE(std::string(c.service) + "/" + c.account);
        EXPECT_EQ(QuilKeychainStore::load(c.service, c.account), std::nullopt);
    }
    EXPECT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "alice"), "secret");
}

TEST_F(QuilKeychainStoreTest, DeleteRemovesOnlyThatPairAndIgnoresMissingOnes) {
    EXPECT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "never-saved"), std::nullopt);
    // Deleting a pair that was never saved is not an error.
    EXPECT_NO_THROW(QuilKeychainStore::delete_("com.lumigrove.tests", "never-saved"));

    QuilKeychainStore::save("keep", "com.lumigrove.tests", "bob");
    QuilKeychainStore::save("drop", "com.lumigrove.tests", "carol");
    QuilKeychainStore::delete_("com.lumigrove.tests", "carol");
    EXPECT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "carol"), std::nullopt);
    EXPECT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "bob"), "keep");
    EXPECT_NO_THROW(QuilKeychainStore::delete_("com.lumigrove.tests", "carol"));
}

TEST_F(QuilKeychainStoreTest, ItemsOfOtherProgramsAreNeitherReadNorRemoved) {
    const SecretSchema foreign = schemaNamed("org.example.Foreign");
    GError* error = nullptr;
    // Same attributes under another schema name; the store must ignore it, so it matches on the
    // schema as well as on the pair.
    ASSERT_TRUE(secret_password_store_sync(&foreign, SECRET_COLLECTION_DEFAULT, "foreign", "theirs", nullptr,
                                           &error, "service", "com.lumigrove.tests", "account", "dave", nullptr))
        << (error ? error->message : "");

    EXPECT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "dave"), std::nullopt);
    QuilKeychainStore::delete_("com.lumigrove.tests", "dave");
    gchar* stillThere = secret_password_lookup_sync(&foreign, nullptr, &error, "service", "com.lumigrove.tests",
                                                    "account", "dave", nullptr);
    ASSERT_NE(stillThere, nullptr);
    EXPECT_STREQ(stillThere, "theirs");
    secret_password_free(stillThere);
}

TEST_F(QuilKeychainStoreTest, DataThatIsNotUtf8LoadsAsAbsent) {
    const SecretSchema schema = schemaNamed(storeSchemaName);
    const char bytes[] = {'\xff', '\xfe', 'a'};
    SecretValue* value = secret_value_new(bytes, sizeof bytes, "application/octet-stream");
    GError* error = nullptr;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.lumigrove.tests"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("binary"));
    // Stored through the binary call, so load meets bytes that are not valid UTF-8 and reports
    // absence.
    const bool stored = secret_password_storev_binary_sync(&schema, attributes, SECRET_COLLECTION_DEFAULT,
                                                           "binary", value, nullptr, &error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    ASSERT_TRUE(stored) << (error ? error->message : "");

    EXPECT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "binary"), std::nullopt);
}

TEST_F(QuilKeychainStoreTest, TheSecretIsNeverWrittenInTheClear) {
    const std::string secret = "plain-text-would-show-this-0123456789";
    QuilKeychainStore::save(secret, "com.lumigrove.tests", "erin");
    ASSERT_EQ(QuilKeychainStore::load("com.lumigrove.tests", "erin"), secret);
    // Searches every file under the sandbox root for the secret's plain bytes.
    EXPECT_FALSE(anyFileContains(quiltest::sandboxRoot(), secret));
}

// Runs in a fresh process (the death-test child) so that no bus connection opened by another
// test of this process can answer in place of the missing service.
TEST(QuilKeychainStoreWithoutService, FailsAndStoresNothing) {
    // The threadsafe style re-runs the test program for the child rather than forking the current
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quiltest-bus", 1);
            unsetenv("DISPLAY");
            const std::string secret = "must-not-land-anywhere-9876543210";
            int failures = 0;
            try {
                QuilKeychainStore::save(secret, "com.lumigrove.tests", "frank");
                // Each failed check sets its own bit, so the exit code tells which failed: 1 if
                // save did not throw, 2 for a wrong error, 4 if something loaded, 8 if the secret
                // reached a file.
                failures |= 1;
            } catch (const QuilKeychainError& error) {
                // The error must be of the save kind and carry a description.
                if (error.kind() != QuilKeychainError::saveFailed || error.description().empty()) {
                    failures |= 2;
                }
            }
            if (QuilKeychainStore::load("com.lumigrove.tests", "frank") != std::nullopt) {
                failures |= 4;
            }
            QuilKeychainStore::delete_("com.lumigrove.tests", "frank");
            if (anyFileContains(quiltest::sandboxRoot(), secret)) {
                failures |= 8;
            }
            // _Exit skips main()'s cleanup, so the child removes its own sandbox.
            std::error_code ignored;
            std::filesystem::remove_all(quiltest::sandboxRoot(), ignored);
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

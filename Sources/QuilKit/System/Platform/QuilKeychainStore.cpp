#include "QuilKit/System/Platform/QuilKeychainStore.hpp"

#include "QuilKit/System/Platform/QuilKeychainError.hpp"

#include <glib.h>
#include <libsecret/secret.h>

#include <cstring>
#include <memory>

namespace quilkit {
namespace {

// Items are generic passwords told apart by service and account alone; the schema name is stored
// with them and matched too, so items other programs keep under the same attribute names are
// never read or removed.
const SecretSchema* keychainSchema() {
    static const SecretSchema schema = {
        "com.lumigrove.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct ErrorFree { void operator()(GError* error) const { g_error_free(error); } };
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref { void operator()(GHashTable* table) const { g_hash_table_unref(table); } };
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref { void operator()(SecretValue* value) const { secret_value_unref(value); } };
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// The attributes a pair is matched on. The table borrows the strings, which outlive every call.
HashTablePtr attributesFor(const std::string& service, const std::string& account) {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

// UTF-8 check that, unlike g_utf8_validate, accepts U+0000: a secret may hold any text.
bool isValidText(const char* bytes, std::size_t length) {
    std::size_t offset = 0;
    while (offset < length) {
        const char* segment = bytes + offset;
        const std::size_t segmentLength = ::strnlen(segment, length - offset);
        if (!g_utf8_validate(segment, static_cast<gssize>(segmentLength), nullptr)) {
            return false;
        }
        offset += segmentLength + 1;
    }
    return true;
}

} // namespace

void QuilKeychainStore::save(std::string_view secret, std::string_view service, std::string_view account) {
    const std::string serviceText(service);
    const std::string accountText(account);
    const auto attributes = attributesFor(serviceText, accountText);

    // secret_value_new copies the bytes into the library's non-swappable memory and wipes them
    // when the value is released.
    SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));

    // Storing with the same attributes replaces the existing item in place, so the old secret
    // stays until the new one is written.
    GError* rawError = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(
        keychainSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT, serviceText.c_str(), value.get(),
        nullptr, &rawError);
    ErrorPtr error(rawError);
    if (!stored) {
        if (error) {
            throw QuilKeychainError(QuilKeychainError::saveFailed, g_quark_to_string(error->domain),
                                    error->code, error->message ? error->message : "");
        }
        throw QuilKeychainError(QuilKeychainError::saveFailed, "secret-error-quark", 0, "");
    }
}

std::optional<std::string> QuilKeychainStore::load(std::string_view service, std::string_view account) {
    const std::string serviceText(service);
    const std::string accountText(account);
    const auto attributes = attributesFor(serviceText, accountText);

    GError* rawError = nullptr;
    SecretValuePtr value(secret_password_lookupv_binary_sync(keychainSchema(), attributes.get(), nullptr, &rawError));
    ErrorPtr error(rawError);
    if (error || !value) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr || !isValidText(bytes, length)) {
        return std::nullopt;
    }
    return std::string(bytes, length);
}

void QuilKeychainStore::delete_(std::string_view service, std::string_view account) {
    const std::string serviceText(service);
    const std::string accountText(account);
    const auto attributes = attributesFor(serviceText, accountText);

    GError* rawError = nullptr;
    secret_password_clearv_sync(keychainSchema(), attributes.get(), nullptr, &rawError);
    ErrorPtr ignored(rawError);
}

} // namespace quilkit

#include "platform/linux/secret_service.h"

// For the search that answers with paths alone.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "base/error.h"
#include "platform/linux/glib_support.h"

namespace wendrel::platform {
namespace {

enum Failure { unreachable = 1, locked, damaged };

const SecretSchema schema = {
    .name = "app.wendrel.secret",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

[[noreturn]] void fail(Failure failure, const std::string& reason) {
    throw Error(KeyStore::errorDomain, failure, reason);
}

void check(const GlibError& error) {
    if (error) fail(unreachable, std::string("The keyring cannot be used: ") + error->message);
}

// A lookup answers "nothing" for an item that stays locked, and a removal skips it. A search still lists it.
void requireNoneLocked(const std::string& service, const std::string& account) {
    GlibError error;
    const GlibPtr<SecretService> keyring(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    check(error);
    const GlibPtr<GHashTable> attributes(
        secret_attributes_build(&schema, "service", service.c_str(), "account", account.c_str(), nullptr));
    char** lockedItems = nullptr;
    secret_service_search_for_dbus_paths_sync(keyring.get(), &schema, attributes.get(), nullptr, nullptr, &lockedItems,
                                              error.out());
    const bool present = lockedItems != nullptr && lockedItems[0] != nullptr;
    g_strfreev(lockedItems);
    check(error);
    if (present) fail(locked, "The keyring is locked.");
}

class SecretServiceKeyStore final : public KeyStore {
public:
    std::optional<Bytes> read(const std::string& service, const std::string& account) override {
        GlibError error;
        const std::unique_ptr<char, decltype(&secret_password_free)> text(
            secret_password_lookup_sync(&schema, nullptr, error.out(), "service", service.c_str(), "account",
                                        account.c_str(), nullptr),
            secret_password_free);
        check(error);
        if (!text) {
            requireNoneLocked(service, account);
            return std::nullopt;
        }
        std::optional<Bytes> secret = fromBase64(text.get());
        if (!secret) fail(damaged, "An item in the keyring is damaged.");
        return secret;
    }

    void write(const std::string& service, const std::string& account, ByteView secret) override {
        GlibError error;
        const std::string label = "Wendrel Host (" + service + ")";
        const bool stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       base64(secret).c_str(), nullptr, error.out(), "service",
                                                       service.c_str(), "account", account.c_str(), nullptr);
        check(error);
        if (!stored) fail(locked, "The keyring is locked.");
    }

    void remove(const std::string& service, const std::string& account) override {
        GlibError error;
        secret_password_clear_sync(&schema, nullptr, error.out(), "service", service.c_str(), "account",
                                   account.c_str(), nullptr);
        check(error);
        requireNoneLocked(service, account);
    }
};

}  // namespace

std::unique_ptr<KeyStore> makeSecretServiceKeyStore() {
    return std::make_unique<SecretServiceKeyStore>();
}

}  // namespace wendrel::platform

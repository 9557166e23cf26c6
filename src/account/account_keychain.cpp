/*
 * Stores the login and users' names as JSON in the key store, one item per value under a shared
 * service name. load() and save() do the work and turn store errors into an absent value or an
 * AccountError; the public methods choose the item.
 */
#include "account/account_keychain.h"

#include "base/json.h"

namespace wendrel::account {
namespace {

constexpr const char* loginItem = "session";
// A user ID "abc" gives the item "profile:abc".
constexpr const char* nameItemPrefix = "profile:";

}  // namespace

template <class Value>
std::optional<Value> AccountKeychain::load(const std::string& item) const {
    try {
        const std::optional<Bytes> stored = store_.read(service, item);
        return stored ? decodeJson<Value>(*stored) : std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

template <class Value>
void AccountKeychain::save(const std::optional<Value>& value, const std::string& item) {
    try {
        if (value) {
            store_.write(service, item, asBytes(encodeJson(*value)));
        } else {
            store_.remove(service, item);
        }
    } catch (const Error&) {
        throw AccountError::service(AccountError::keychain);
    }
}

std::optional<AccountLogin> AccountKeychain::loadLogin() const {
    return load<AccountLogin>(loginItem);
}

void AccountKeychain::saveLogin(const std::optional<AccountLogin>& login) {
    save(login, loginItem);
}

std::optional<std::string> AccountKeychain::loadName(const std::string& appleUserID) const {
    return load<AccountProfile>(nameItemPrefix + appleUserID).value_or(AccountProfile()).name;
}

void AccountKeychain::saveName(const std::string& appleUserID, const std::optional<std::string>& name) {
    // The name is stored inside an AccountProfile without an email. No name becomes no profile,
    // which makes save() remove the item.
    save(name ? std::optional(AccountProfile{.name = name}) : std::nullopt, nameItemPrefix + appleUserID);
}

}  // namespace wendrel::account

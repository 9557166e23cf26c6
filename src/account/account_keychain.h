#pragma once

#include "account/account.h"
#include "platform/key_store.h"

namespace wendrel::account {

// The account's secrets in the user's key store. Reading never fails: what cannot be read or decoded is absent.
// Saving nothing deletes, and a failure to save throws the "keychain" AccountError.
class AccountKeychain {
public:
    static constexpr const char* service = "app.wendrel.account-session";

    explicit AccountKeychain(platform::KeyStore& store) : store_(store) {}

    std::optional<AccountLogin> loadLogin() const;
    void saveLogin(const std::optional<AccountLogin>& login);

    // Sign in with Apple tells the user's name only once, so it is kept for later sign-ins.
    std::optional<std::string> loadName(const std::string& appleUserID) const;
    void saveName(const std::string& appleUserID, const std::optional<std::string>& name);

private:
    template <class Value>
    std::optional<Value> load(const std::string& item) const;
    template <class Value>
    void save(const std::optional<Value>& value, const std::string& item);

    platform::KeyStore& store_;
};

}  // namespace wendrel::account

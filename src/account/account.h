// What is known of a signed-in account, and how the account service fails.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/fields.h"
#include "base/uuid.h"
#include "wire/connection_problem.h"

namespace wendrel::account {

struct WendrelAccount {
    Uuid id;
    WENDREL_FIELDS(id)

    bool operator==(const WendrelAccount&) const = default;
};

struct AccountProfile {
    std::optional<std::string> name;
    std::optional<std::string> email;
    WENDREL_FIELDS(name, email)

    // The first character of the name, in upper case.
    std::optional<std::string> initial() const;

    bool operator==(const AccountProfile&) const = default;
};

// As the service hands it out, and as it is stored.
struct AccountLogin {
    WendrelAccount account;
    std::string accessToken;
    std::string refreshToken;
    // When the access token ends, in milliseconds since 1970.
    double expiresAt = 0;
    std::optional<std::string> appleUserID;
    std::optional<AccountProfile> profile;
    WENDREL_FIELDS(account, accessToken, refreshToken, expiresAt, appleUserID, profile)
};

// Its text is in the language that the interface had when it was made.
class AccountError : public Error {
public:
    static constexpr const char* signInRequired = "sign_in_required";
    static constexpr const char* signInExpired = "apple_sign_in_expired";
    static constexpr const char* unconfigured = "account_unconfigured";
    static constexpr const char* serviceUnavailable = "account_service_unavailable";
    static constexpr const char* keychain = "keychain";

    // One of the codes above, or any other that the service answered with.
    static AccountError service(std::string code) { return AccountError(std::move(code)); }

    const std::string& serviceCode() const { return serviceCode_; }
    wire::ConnectionProblem connectionProblem() const;

private:
    explicit AccountError(std::string code);

    std::string serviceCode_;
};

}  // namespace wendrel::account

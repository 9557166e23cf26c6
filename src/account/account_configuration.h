#pragma once

#include "base/bytes.h"
#include "base/url.h"
#include "platform/bundle.h"

namespace wendrel::account {

// Whether accounts are in force, and where their service is.
struct AccountConfiguration {
    bool required = false;
    // Sign in through the browser instead of the system's own sheet.
    bool hostWebSignIn = false;
    Url endpoint;
    // The only host that the browser is sent to.
    std::string webSignInHost;
    std::optional<Bytes> grantPublicKey;
    // Whether this program is the client application.
    bool client = false;

    static AccountConfiguration read(const platform::Bundle& bundle, const platform::ServiceAddresses& addresses);
};

}  // namespace wendrel::account

/*
 * Reads the account settings from the bundle and the service addresses, treating absent or
 * malformed ones as off or empty.
 */
#include "account/account_configuration.h"

namespace wendrel::account {

AccountConfiguration AccountConfiguration::read(const platform::Bundle& bundle,
                                                const platform::ServiceAddresses& addresses) {
    constexpr std::string_view identifier = platform::Bundle::identifier;
    // An absent or undecodable key leaves grantPublicKey empty, and permitsConnection() then
    // refuses every connection while accounts are required.
    const std::optional<std::string> key = bundle.info("WendrelAccountGrantPublicKey");
    return {.required = bundle.info("WendrelAccountMode") == "apple",
            .hostWebSignIn = identifier == "app.wendrel.mac" && bundle.info("WendrelHostWebSignIn") == "YES",
            .endpoint = Url::parse(addresses.accountService).value_or(Url()),
            .webSignInHost = Url::parse(addresses.webSignIn).value_or(Url()).host,
            .grantPublicKey = key ? fromBase64(*key) : std::nullopt,
            .client = identifier == "app.wendrel.ipad"};
}

}  // namespace wendrel::account

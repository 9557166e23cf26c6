#include "direct/direct_services.h"

#include "account/account_configuration.h"

namespace wendrel::direct {

std::optional<Url> DirectConfiguration::endpoint(const platform::Bundle& bundle,
                                                 const platform::ServiceAddresses& addresses) {
    const auto accounts = account::AccountConfiguration::read(bundle, addresses);
    if (bundle.info("WendrelDirectAuthMode") != "paired-development" && !accounts.required) return std::nullopt;
    // The sockets carry the account's token, so they go nowhere but to the account's service.
    const std::optional<Url> url = Url::parse(bundle.info("WendrelDirectSignalURL").value_or(""));
    return url && url->scheme == "https" && url->host == accounts.endpoint.host ? url : std::nullopt;
}

}  // namespace wendrel::direct

#pragma once

#include "support/direct_client/direct_client.h"
#include "support/session/session_client.h"

namespace wendrel::test {

// A session whose every connection and channel goes through that link, which outlives it.
inline SessionOptions overLink(const DirectClient& link, std::optional<std::string> accountGrant) {
    const auto streamFor = [&link](wire::HelloMode mode) {
        return link.endpoint(mode == wire::HelloMode::files ? 2 : mode == wire::HelloMode::media ? 1 : 0);
    };
    return {.accountGrant = std::move(accountGrant),
            .connectionRoute = streamFor,
            .mediaRoute = [&link](const wire::MediaOffer& offer) { return link.localOffer(offer); }};
}

}  // namespace wendrel::test

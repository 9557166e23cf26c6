// The account service's short-lived word that a client belongs to the same account as this host. It is checked
// offline, with the public key in the bundle.
#pragma once

#include "base/bytes.h"
#include "base/fields.h"
#include "base/uuid.h"

namespace wendrel::account {

struct ConnectionGrant {
    static constexpr std::size_t maximumTokenSize = 4'096;

    std::string iss;
    Uuid accountID;
    Uuid hostID;
    Uuid clientID;
    // Seconds since 1970.
    std::int64_t iat = 0;
    std::int64_t exp = 0;
    WENDREL_FIELDS(iss, accountID, hostID, clientID, iat, exp)

    // Nothing for any defect, and without saying which.
    static std::optional<ConnectionGrant> decode(std::string_view token, ByteView publicKey);

    bool permits(const Uuid& account, const Uuid& host, const Uuid& client, std::int64_t now) const;
};

}  // namespace wendrel::account

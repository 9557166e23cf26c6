#pragma once

#include "base/bytes.h"
#include "base/fields.h"
#include "base/uuid.h"

namespace wendrel::identity {

// What the host and one registered device share. It travels once, as the payload of `deviceGrant`.
struct DeviceCredential {
    static constexpr std::size_t secretSize = 32;

    Uuid hostID;
    Uuid id;
    Bytes secret;
    WENDREL_FIELDS(hostID, id, secret)

    bool valid() const { return secret.size() == secretSize; }
    bool operator==(const DeviceCredential&) const = default;
};

}  // namespace wendrel::identity

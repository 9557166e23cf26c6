#pragma once

#include "base/clock.h"
#include "base/fields.h"
#include "base/uuid.h"
#include "wire/labels.h"

namespace wendrel::admission {

struct TrustedDevice {
    // Drawn by the host for this registration.
    Uuid id;
    // The client's own, which stays the same when it registers again.
    Uuid clientID;
    std::string name;
    std::string model;
    Date registeredAt;
    std::optional<Date> lastConnected;
    WENDREL_FIELDS(id, clientID, name, model, registeredAt, lastConnected)

    wire::ClientDeviceKind kind() const { return wire::clientDeviceKind(model); }
    bool operator==(const TrustedDevice&) const = default;
};

}  // namespace wendrel::admission

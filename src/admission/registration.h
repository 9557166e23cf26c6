#pragma once

#include "base/bytes.h"
#include "base/clock.h"

namespace wendrel::admission {

// An invitation for one device. Code and password are 192 random bits together, and are never stored or logged.
struct Registration {
    static constexpr Seconds life = 300s;

    std::string code;
    std::string password;
    Date expiresAt;

    static Registration fresh(Date now);
    Bytes key() const;

    bool operator==(const Registration&) const = default;
};

}  // namespace wendrel::admission

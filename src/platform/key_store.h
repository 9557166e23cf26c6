#pragma once

#include "base/bytes.h"

namespace wendrel::platform {

// The user's store of secrets. "There is none" is an answer; "locked or unreachable" throws an Error of this
// domain, so that nobody replaces a secret merely because it could not be read.
class KeyStore {
public:
    static constexpr const char* errorDomain = "WendrelKeychain";

    virtual ~KeyStore() = default;

    virtual std::optional<Bytes> read(const std::string& service, const std::string& account) = 0;
    // Adds or replaces.
    virtual void write(const std::string& service, const std::string& account, ByteView secret) = 0;
    // Removing what is not there succeeds.
    virtual void remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace wendrel::platform

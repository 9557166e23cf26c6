#pragma once

#include "platform/key_store.h"

namespace wendrel::identity {

// Our corner of the key store for device keys and the direct-connection owner key.
class DeviceSecrets {
public:
    static constexpr const char* service = "app.wendrel.registered-devices";

    explicit DeviceSecrets(platform::KeyStore& store) : store_(&store) {}

    // Nothing only when there is no such item; a store that cannot be asked throws.
    std::optional<Bytes> readChecked(const std::string& account) const;
    // Never overwrites. These two say whether they succeeded.
    bool insert(ByteView secret, const std::string& account) const;
    bool remove(const std::string& account) const;

private:
    platform::KeyStore* store_;
};

}  // namespace wendrel::identity

// The registry of trusted devices: the list in a file, and each device's key in the key store. A change is
// stored before it counts, so an operation that throws has changed nothing.
#pragma once

#include <functional>
#include <map>

#include "admission/trusted_device.h"
#include "base/files.h"
#include "identity/device_secrets.h"

namespace wendrel::admission {

// Keys by `TrustedDevice::id`. `load` throws when it cannot tell; the others say whether they succeeded.
struct DeviceKeys {
    std::function<std::optional<Bytes>(const Uuid&)> load;
    std::function<bool(const Uuid&, const Bytes&)> save;
    std::function<bool(const Uuid&)> remove;

    static DeviceKeys in(identity::DeviceSecrets secrets);
};

// The keys of a host whose registrations are not meant to outlive it.
struct InMemoryDeviceSecrets {
    std::map<Uuid, Bytes> values;

    static DeviceKeys keys(
        const std::shared_ptr<InMemoryDeviceSecrets>& store = std::make_shared<InMemoryDeviceSecrets>());
};

class DeviceAuthority {
public:
    static Path standardFile(const Path& applicationSupport);

    // Throws when the file cannot be placed or read. A registry that was not understood is thus never overwritten.
    DeviceAuthority(Path file, DeviceKeys keys);

    // Oldest first.
    const std::vector<TrustedDevice>& devices() const { return devices_; }
    const TrustedDevice* find(const Uuid& id) const;
    // Reads the keys that are not in memory yet. Throws while the key store is locked or unreachable.
    void loadSecrets();
    // Nothing for a device whose key is gone or has not been read.
    std::optional<Bytes> secret(const Uuid& id) const;

    // Returns the id of the earlier registration of the same client, which this one replaces.
    std::optional<Uuid> add(const TrustedDevice& device, const Bytes& secret);
    void remove(const Uuid& id);
    void connected(const Uuid& id, Date now);
    void describe(const Uuid& id, const std::optional<std::string>& name, const std::optional<std::string>& model);

private:
    void edit(const Uuid& id, const std::function<void(TrustedDevice&)>& change);
    void store(std::vector<TrustedDevice> devices);

    Path file_;
    DeviceKeys keys_;
    std::vector<TrustedDevice> devices_;
    std::map<Uuid, Bytes> secrets_;
};

}  // namespace wendrel::admission

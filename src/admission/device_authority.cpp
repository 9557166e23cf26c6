/*
 * Keeps the list of trusted devices in a JSON file and their keys behind three functions, with a
 * copy of both in memory. The constructor reads only the list; `loadSecrets` fills in the keys,
 * and `secret` answers from memory alone. Changes work on a copy of the list, which `store` writes
 * out before it replaces `devices_`. The file and the key store cannot change together, so `add`
 * and `remove` try to undo the first step when the second fails.
 */
#include "admission/device_authority.h"

#include <algorithm>

#include "base/function.h"
#include "base/json.h"
#include "identity/device_credential.h"

namespace wendrel::admission {
namespace {

Error keyStoreError() {
    return {platform::KeyStore::errorDomain, 0,
            wire::L("기기 키를 변경하지 못했습니다. 키체인이 잠겨 있지 않은지 확인하세요.",
                    "Could not change the device's key. Make sure the keyring is unlocked.",
                    "デバイスの鍵を変更できませんでした。キーチェーンがロックされていないか確認してください。",
                    "无法更改设备密钥，请确认钥匙串已解锁。")};
}

}  // namespace

DeviceKeys DeviceKeys::in(identity::DeviceSecrets secrets) {
    return {[secrets](const Uuid& id) { return secrets.readChecked(id.text()); },
            [secrets](const Uuid& id, const Bytes& key) { return secrets.insert(key, id.text()); },
            [secrets](const Uuid& id) { return secrets.remove(id.text()); }};
}

DeviceKeys InMemoryDeviceSecrets::keys(const std::shared_ptr<InMemoryDeviceSecrets>& store) {
    return {.load =
                [store](const Uuid& id) {
                    // `contains` goes first because `operator[]` would insert an empty key for an
                    // unknown id.
                    return store->values.contains(id) ? std::optional(store->values[id]) : std::nullopt;
                },
            .save =
                [store](const Uuid& id, const Bytes& key) {
                    store->values[id] = key;
                    return true;
                },
            .remove =
                [store](const Uuid& id) {
                    store->values.erase(id);
                    return true;
                }};
}

Path DeviceAuthority::standardFile(const Path& applicationSupport) {
    return applicationSupport / "WendrelHostDevices/registered.json";
}

DeviceAuthority::DeviceAuthority(Path file, DeviceKeys keys) : file_(std::move(file)), keys_(std::move(keys)) {
    makePrivateFolder(file_.parent_path());
    try {
        // When there is nothing to read, the registry starts empty, whereas malformed content
        // throws with the file's path in the message.
        devices_ = requireJson<std::vector<TrustedDevice>>(readFile(file_).value_or("[]"));
    } catch (const JsonError& error) {
        throw JsonError(file_.native() + ": " + error.what());
    }
}

// The pointer leads into `devices_`, so it holds only until the next change to the list.
const TrustedDevice* DeviceAuthority::find(const Uuid& id) const {
    const auto device = std::ranges::find(devices_, id, &TrustedDevice::id);
    return device != devices_.end() ? &*device : nullptr;
}

void DeviceAuthority::loadSecrets() {
    for (const TrustedDevice& device : devices_) {
        // Keys read before a throw stay, so a later call goes on with those still missing.
        if (secrets_.contains(device.id)) continue;
        const std::optional<Bytes> stored = keys_.load(device.id);
        // A key of the wrong length is left out, so `secret` returns nothing for its device.
        if (stored && stored->size() == identity::DeviceCredential::secretSize) secrets_[device.id] = *stored;
    }
}

std::optional<Bytes> DeviceAuthority::secret(const Uuid& id) const {
    const auto secret = secrets_.find(id);
    if (secret == secrets_.end()) return std::nullopt;
    return secret->second;
}

std::optional<Uuid> DeviceAuthority::add(const TrustedDevice& device, const Bytes& secret) {
    std::vector<TrustedDevice> devices = devices_;
    std::optional<Uuid> replaced;
    // With clients A and B listed, A registering again leaves B, then A's new entry, which keeps
    // the list oldest first.
    if (const auto earlier = std::ranges::find(devices, device.clientID, &TrustedDevice::clientID);
        earlier != devices.end()) {
        replaced = earlier->id;
        devices.erase(earlier);
    }
    devices.push_back(device);

    // The key goes first, so that the file does not list a device whose key could not be saved. If
    // `store` throws, `rollBack` takes the key out again; `detach` calls that off after success.
    if (!keys_.save(device.id, secret)) throw keyStoreError();
    Handle rollBack([&] { keys_.remove(device.id); });
    store(std::move(devices));
    rollBack.detach();

    secrets_[device.id] = secret;
    if (replaced) {
        // Should the old key stay behind, it opens nothing: only listed devices are looked up.
        secrets_.erase(*replaced);
        keys_.remove(*replaced);
    }
    return replaced;
}

void DeviceAuthority::remove(const Uuid& id) {
    const std::vector<TrustedDevice> before = devices_;
    std::vector<TrustedDevice> devices = before;
    if (std::erase_if(devices, [&](const TrustedDevice& device) { return device.id == id; }) == 0) return;
    // The list goes first here, so a failed write leaves the key untouched.
    store(std::move(devices));
    if (!keys_.remove(id)) {
        // In memory first: should the file fail now as well, the list still shows who can get in.
        devices_ = before;
        store(before);
        throw keyStoreError();
    }
    secrets_.erase(id);
}

void DeviceAuthority::connected(const Uuid& id, Date now) {
    edit(id, [&](TrustedDevice& device) { device.lastConnected = now; });
}

void DeviceAuthority::describe(const Uuid& id, const std::optional<std::string>& name,
                               const std::optional<std::string>& model) {
    edit(id, [&](TrustedDevice& device) {
        device.name = name.value_or(device.name);
        device.model = model.value_or(device.model);
    });
}

void DeviceAuthority::edit(const Uuid& id, const std::function<void(TrustedDevice&)>& change) {
    std::vector<TrustedDevice> devices = devices_;
    if (const auto device = std::ranges::find(devices, id, &TrustedDevice::id); device != devices.end())
        change(*device);
    // An unknown id or an unchanged value leaves the copy equal, which saves rewriting the file.
    if (devices != devices_) store(std::move(devices));
}

void DeviceAuthority::store(std::vector<TrustedDevice> devices) {
    replaceFile(file_, encodeJson(devices));
    devices_ = std::move(devices);
}

}  // namespace wendrel::admission

/*
 * Reads, adds and removes secrets under one service name, turning store errors into false except
 * in readChecked.
 */
#include "identity/device_secrets.h"

#include "base/error.h"

namespace wendrel::identity {

std::optional<Bytes> DeviceSecrets::readChecked(const std::string& account) const {
    return store_->read(service, account);
}

bool DeviceSecrets::insert(ByteView secret, const std::string& account) const {
    try {
        // If this read throws, the catch returns false before anything is written, so an
        // unreadable item isn't replaced.
        if (readChecked(account)) return false;
        store_->write(service, account, secret);
        return true;
    } catch (const Error&) {
        return false;
    }
}

bool DeviceSecrets::remove(const std::string& account) const {
    try {
        store_->remove(service, account);
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace wendrel::identity

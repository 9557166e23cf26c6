/*
 * Keeps secrets in a map under service and account, where a test can inspect `items` directly or
 * set `locked` to make the store refuse.
 */
#pragma once

#include <map>

#include "base/error.h"
#include "platform/key_store.h"

namespace wendrel::test {

class MemoryKeyStore final : public platform::KeyStore {
public:
    std::map<std::pair<std::string, std::string>, Bytes> items;
    bool locked = false;

    std::optional<Bytes> read(const std::string& service, const std::string& account) override {
        requireUnlocked();
        const auto item = items.find({service, account});
        // An absent item gives no value, which differs from an item whose secret is empty.
        return item != items.end() ? std::optional(item->second) : std::nullopt;
    }
    void write(const std::string& service, const std::string& account, ByteView secret) override {
        requireUnlocked();
        items[{service, account}] = toBytes(secret);
    }
    void remove(const std::string& service, const std::string& account) override {
        requireUnlocked();
        items.erase({service, account});
    }

private:
    // Each operation calls this first, so a refused write or removal leaves `items` as it was.
    void requireUnlocked() const {
        if (locked) throw Error(errorDomain, 2, "The keyring is locked.");
    }
};

}  // namespace wendrel::test

// Small settings, kept as one JSON object in one file. Other processes read the same file, so every read sees
// the file as it is now and every change is on disk when the call returns. Safe on any thread.
#pragma once

#include "base/files.h"
#include "base/json.h"

namespace wendrel::platform {

class UserDefaults {
public:
    explicit UserDefaults(Path file) : file_(std::move(file)) {}

    // Nothing when the key is absent or holds another type.
    template <class Value>
    std::optional<Value> get(const std::string& key) const {
        const std::optional<std::string> json = stored(key);
        return json ? decodeJson<Value>(*json) : std::nullopt;
    }
    // Lenient: a number other than 0 and texts such as "YES" or "true" count as true, anything else as false.
    bool flag(const std::string& key) const;
    bool contains(const std::string& key) const { return stored(key).has_value(); }
    std::vector<std::string> keys() const;

    // These say whether the file now has the change.
    template <class Value>
    bool set(const std::string& key, const Value& value) {
        return store(key, encodeJson(value));
    }
    bool remove(const std::string& key) { return store(key, std::nullopt); }

private:
    std::optional<std::string> stored(const std::string& key) const;
    bool store(const std::string& key, const std::optional<std::string>& json);

    Path file_;
};

}  // namespace wendrel::platform

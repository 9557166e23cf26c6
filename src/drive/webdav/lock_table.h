// WebDAV locks, which exist only on the host. Each is exclusive, covers exactly its own path, and lapses unless it
// is refreshed.
#pragma once

#include <map>

#include "drive/file_messages.h"

namespace wendrel::drive {

class LockTable {
public:
    static constexpr Seconds life = 60s;

    // The token of the lock on that path.
    std::optional<std::string> token(const SharePath& path, Uptime now) {
        std::erase_if(locks_, [now](const auto& entry) { return entry.second.expiry < now; });
        const auto found = locks_.find(path);
        return found == locks_.end() ? std::nullopt : std::optional(found->second.token);
    }
    void grant(const SharePath& path, const std::string& token, Uptime now) { locks_[path] = {token, now + life}; }
    void release(const SharePath& path, const std::string& token) {
        const auto found = locks_.find(path);
        if (found != locks_.end() && found->second.token == token) locks_.erase(found);
    }

private:
    struct Lock {
        std::string token;
        Uptime expiry;
    };

    std::map<SharePath, Lock> locks_;
};

}  // namespace wendrel::drive

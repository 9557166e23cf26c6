// What all of a host's direct links share: which one is behind a loopback connection, and which epochs are spent.
// It keeps no session alive. Safe on any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/socket.h"

namespace wendrel::direct {

class DirectSession;

class DirectSessionRegistry {
public:
    // Only addresses at 127.0.0.1 take part.
    void bind(const SocketAddress& endpoint, DirectSession& session);
    // `endpoint` is the peer address of a control connection. Its entry is there before the listener accepts it.
    std::shared_ptr<DirectSession> session(const SocketAddress& endpoint) const;
    void remove(const DirectSession& session);

    // A second link of the same pair and epoch would seal under the same keys and nonces as the first.
    void spendEpoch(const std::string& pairID, const std::string& epoch);
    bool isSpent(const std::string& pairID, const std::string& epoch) const;

private:
    struct Entry {
        std::weak_ptr<DirectSession> session;
        // For comparing without becoming, under the lock, a session's last owner.
        const DirectSession* address;
    };

    mutable std::mutex mutex_;
    std::map<std::uint16_t, Entry> entries_;
    std::set<std::pair<std::string, std::string>> spentEpochs_;
};

}  // namespace wendrel::direct

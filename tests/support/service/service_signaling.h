// The stand-in service's owner and pair sockets. Used on the server's queue.
#pragma once

#include <set>

#include "support/service/service_accounts.h"

namespace wendrel::test {

// Any message of either kind of socket.
struct SignalingMessage;

class ServiceSignaling {
public:
    struct PairStatus {
        bool stored = false;
        bool hostPresent = false;
        // What the host last said on its present socket.
        std::optional<bool> busy;
        std::string epoch;
    };

    ServiceSignaling(const ServiceAccounts& accounts, bool accountsRequired, std::function<Date()> clock)
        : accounts_(accounts), accountsRequired_(accountsRequired), clock_(std::move(clock)) {}

    // Upgrades the connection, or throws ServiceRefusal.
    void admit(const ServerRequest& request, const ServerConnectionPtr& connection);

    PairStatus status(const std::string& pairID) const;
    // The authenticated sockets whose path begins so.
    std::vector<ServerConnectionPtr> sockets(std::string_view pathPrefix) const;

private:
    struct Pair {
        std::string ownerID;
        std::map<std::string, Bytes> keys;
        bool enrollment = false;
        std::optional<double> expires;
        std::optional<bool> busy;
        std::string epoch;
    };
    struct Visitor {
        std::string path;
        // The owner id or the pair id.
        std::string id;
        // Empty for an owner.
        std::string role;
        Bytes publicKey;
        std::string nonce;
    };

    Visitor identify(const ServerRequest& request) const;
    void checkAdmissionHeaders(const ServerRequest& request, const Bytes& publicKey);
    bool receive(const Visitor& visitor, const ServerConnectionPtr& connection, const std::string& text);
    bool authenticate(const Visitor& visitor, const ServerConnectionPtr& connection, const SignalingMessage& message);
    bool serveOwner(const Visitor& visitor, ServerConnection& connection, const SignalingMessage& message);
    bool servePair(const Visitor& visitor, const SignalingMessage& message, const std::string& text);
    ServerConnectionPtr socketOf(const std::string& pairID, const std::string& role) const;

    const ServiceAccounts& accounts_;
    const bool accountsRequired_;
    std::function<Date()> clock_;
    std::map<std::string, Pair> pairs_;
    std::set<std::string> usedNonces_;
    // By path. A newer socket replaces an older one.
    std::map<std::string, ServerConnectionPtr> authenticated_;
};

}  // namespace wendrel::test

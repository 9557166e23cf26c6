#include "direct/direct_session_registry.h"

#include "direct/direct_session.h"

namespace wendrel::direct {
namespace {

bool isLoopback(const SocketAddress& endpoint) {
    return endpoint.host() == "127.0.0.1";
}

}  // namespace

void DirectSessionRegistry::bind(const SocketAddress& endpoint, DirectSession& session) {
    if (!isLoopback(endpoint)) return;
    const std::lock_guard lock(mutex_);
    entries_[endpoint.port()] = {session.weak_from_this(), &session};
}

std::shared_ptr<DirectSession> DirectSessionRegistry::session(const SocketAddress& endpoint) const {
    if (!isLoopback(endpoint)) return nullptr;
    const std::lock_guard lock(mutex_);
    const auto entry = entries_.find(endpoint.port());
    return entry != entries_.end() ? entry->second.session.lock() : nullptr;
}

void DirectSessionRegistry::remove(const DirectSession& session) {
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.address == &session; });
}

void DirectSessionRegistry::spendEpoch(const std::string& pairID, const std::string& epoch) {
    const std::lock_guard lock(mutex_);
    spentEpochs_.emplace(pairID, epoch);
}

bool DirectSessionRegistry::isSpent(const std::string& pairID, const std::string& epoch) const {
    const std::lock_guard lock(mutex_);
    return spentEpochs_.contains({pairID, epoch});
}

}  // namespace wendrel::direct

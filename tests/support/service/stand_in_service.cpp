/*
 * Puts the accounts and the signaling behind one HTTPS server and lets a test script its failures.
 * Each request is logged, compared with the failure table, and then answered from it, held back,
 * or routed by path. Test calls that touch state changed by requests run through the server
 * queue's perform, so they take turns with the serving code.
 */
#include "support/service/stand_in_service.h"

#include <fmt/format.h>

#include "base/json.h"

namespace wendrel::test {

// The server is the last member, so all that serve uses is built before it and destroyed after it.
StandInService::StandInService(ServiceOptions options)
    : options_(std::move(options)),
      accounts_(options_.clock),
      signaling_(accounts_, options_.accountsRequired, options_.clock),
      server_(authority_.issue({options_.host, options_.signInHost}), std::bind_front(&StandInService::serve, this),
              options_.address) {}

std::string StandInService::baseOf(const std::string& host) const {
    // The port is asked of the server because the default address has port 0, which leaves the
    // choice to the system.
    return fmt::format("https://{}:{}/", host, server_.port());
}

std::string StandInService::bundleInfo() const {
    std::map<std::string, std::string> keys{{"WendrelHostWebSignIn", "YES"}, {"WendrelDirectSignalURL", url()}};
    if (options_.accountsRequired) {
        keys["WendrelAccountMode"] = "apple";
        keys["WendrelAccountGrantPublicKey"] = base64(accounts_.grantPublicKey());
    } else {
        keys["WendrelDirectAuthMode"] = "paired-development";
    }
    return encodeJson(keys);
}

void StandInService::serve(const ServerRequest& request, const ServerConnectionPtr& connection) {
    // Logged before the failure table is consulted, so failed and held requests show up in
    // requests() too.
    requests_.push_back(request);
    // The map is sorted, so of several matching prefixes the shortest wins: "/v1/" is taken before
    // "/v1/account/".
    for (const auto& [prefix, reply] : failures_) {
        if (!request.target.starts_with(prefix)) continue;
        if (reply) return connection->reply(*reply);
        held_.emplace_back(request, connection);
        return;
    }
    route(request, connection);
}

void StandInService::route(const ServerRequest& request, const ServerConnectionPtr& connection) {
    constexpr std::string_view accountPrefix = "/v1/account/";
    try {
        if (request.target.starts_with(accountPrefix)) {
            connection->reply(
                {.body = accounts_.answer(request.target.substr(accountPrefix.size()), request, signInUrl())});
        } else if (request.target.starts_with("/auth/authorize?")) {
            connection->reply(
                {.status = 302, .headers = {{"Location", accounts_.approve(request.target, defaultUser)}}});
        } else {
            // Any other path is tried as a socket, so an unknown one is refused by the signaling.
            signaling_.admit(request, connection);
        }
    } catch (const ServiceRefusal& refusal) {
        // The doubled braces are format escapes: code "not_found" gives {"error":"not_found"}.
        connection->reply({refusal.status, fmt::format(R"({{"error":"{}"}})", refusal.code)});
    }
}

IssuedLogin StandInService::signIn(const std::string& user) {
    return server_.queue().perform([&] { return accounts_.signIn(user); });
}

std::string StandInService::approve(const std::string& authorizationURL, const std::string& user) {
    return server_.queue().perform([&] { return accounts_.approve(authorizationURL, user); });
}

std::string StandInService::identityToken(const std::string& user, const std::string& nonce) {
    return accounts_.identityToken(user, nonce);
}

std::string StandInService::grant(const Uuid& account, const Uuid& host, const Uuid& client, Seconds age) {
    return accounts_.grant(account, host, client, age);
}

void StandInService::allowOwner(const Bytes& publicKey) {
    // The owner gets no account, so the signaling accepts it only when accounts are not required.
    server_.queue().perform([&] { accounts_.addOwner({publicKey}); });
}

ServiceSignaling::PairStatus StandInService::pair(const std::string& pairID) {
    return server_.queue().perform([&] { return signaling_.status(pairID); });
}

bool StandInService::ownerPresent() {
    return server_.queue().perform([&] { return !signaling_.sockets("/v1/host/").empty(); });
}

std::vector<ServerRequest> StandInService::requests(const std::string& pathPrefix) {
    // Only the copy is made on the queue; the filtering works on the caller's own list.
    std::vector<ServerRequest> matching = server_.queue().perform([&] { return requests_; });
    std::erase_if(matching, [&](const ServerRequest& request) { return !request.target.starts_with(pathPrefix); });
    return matching;
}

void StandInService::fail(const std::string& pathPrefix, std::optional<ServerReply> reply) {
    server_.queue().perform([&] { failures_[pathPrefix] = std::move(reply); });
}

void StandInService::heal() {
    server_.queue().perform([&] {
        failures_.clear();
        // Calls route rather than serve, so a held request is not logged twice. The list is
        // emptied before any of them is routed.
        for (const auto& [request, connection] : std::exchange(held_, {})) route(request, connection);
    });
}

void StandInService::forgetTokens() {
    server_.queue().perform([&] { accounts_.forgetTokens(); });
}

void StandInService::inject(const std::string& pathPrefix, const std::string& text) {
    server_.queue().perform([&] {
        for (const ServerConnectionPtr& socket : signaling_.sockets(pathPrefix)) socket->send(text);
    });
}

}  // namespace wendrel::test

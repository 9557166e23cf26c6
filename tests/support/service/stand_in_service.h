// The account and connection service, for tests. It checks every header, proof and token by its own reading of
// docs/protocol/direct.md, with none of the host's code, and it can be told to fail. Safe on any thread.
#pragma once

#include "support/service/service_signaling.h"

namespace wendrel::test {

struct ServiceOptions {
    SocketAddress address = SocketAddress::loopback(0);
    // The names by which the service and its sign-in page are asked for.
    std::string host = "127.0.0.1";
    std::string signInHost = "localhost";
    // Without accounts no token is asked for, and an owner must be introduced with `allowOwner`.
    bool accountsRequired = true;
    std::function<Date()> clock = systemDate;
};

class StandInService {
public:
    static constexpr const char* defaultUser = "user";

    explicit StandInService(ServiceOptions options = {});

    // What a host must be given to use this service. The addresses end in "/".
    std::filesystem::path authorityFile() const { return authority_.file(); }
    std::string url() const { return baseOf(options_.host); }
    std::string signInUrl() const { return baseOf(options_.signInHost); }
    // The contents of its "Info.json".
    std::string bundleInfo() const;

    // A login for that user, without the ceremony.
    IssuedLogin signIn(const std::string& user = defaultUser);
    // Plays the user in the browser, and returns the callback address. A GET of the page does the same for the
    // default user, and redirects there.
    std::string approve(const std::string& authorizationURL, const std::string& user = defaultUser);
    std::string identityToken(const std::string& user, const std::string& nonce);
    std::string grant(const Uuid& account, const Uuid& host, const Uuid& client, Seconds age = 0s);
    void allowOwner(const Bytes& publicKey);

    ServiceSignaling::PairStatus pair(const std::string& pairID);
    bool ownerPresent();
    std::vector<ServerRequest> requests(const std::string& pathPrefix);

    // Requests whose path begins so get that answer instead or, without one, are held back; both until `heal`.
    void fail(const std::string& pathPrefix, std::optional<ServerReply> reply);
    void hold(const std::string& pathPrefix) { fail(pathPrefix, std::nullopt); }
    void heal();
    void forgetTokens();
    // Sends any text to the authenticated sockets whose path begins so.
    void inject(const std::string& pathPrefix, const std::string& text);
    // Stopping drops every socket. Accounts and stored pairs survive.
    void stop() { server_.stop(); }
    void start() { server_.start(); }

private:
    std::string baseOf(const std::string& host) const;
    void serve(const ServerRequest& request, const ServerConnectionPtr& connection);
    void route(const ServerRequest& request, const ServerConnectionPtr& connection);

    const ServiceOptions options_;
    const CertificateAuthority authority_;
    ServiceAccounts accounts_;
    ServiceSignaling signaling_;
    std::vector<ServerRequest> requests_;
    std::map<std::string, std::optional<ServerReply>> failures_;
    std::vector<std::pair<ServerRequest, ServerConnectionPtr>> held_;
    HttpsServer server_;
};

}  // namespace wendrel::test

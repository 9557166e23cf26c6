// The stand-in service's accounts: sign-in, tokens, hosts and grants. Used on the server's queue.
#pragma once

#include "base/bytes.h"
#include "base/uuid.h"
#include "support/service/https_server.h"

namespace wendrel::test {

// Thrown to answer with that status and {"error": code}.
struct ServiceRefusal {
    int status;
    std::string code;
};

void refuseUnless(bool condition, int status, const std::string& code);

struct IssuedLogin {
    Uuid account;
    std::string accessToken;
    // As the host keeps it in its key store.
    std::string json;
};

class ServiceAccounts {
public:
    static constexpr Seconds tokenLife = 1h;

    struct Owner {
        Bytes publicKey;
        // Nothing where the service runs without accounts.
        std::optional<Uuid> account;
    };

    explicit ServiceAccounts(std::function<Date()> clock) : clock_(std::move(clock)) {}

    // The body of the answer to a POST to "/v1/account/" + `path`. `signInBase` is where the browser is sent.
    std::string answer(const std::string& path, const ServerRequest& request, const std::string& signInBase);
    // The callback address to which the browser is sent once that user has signed in on the page.
    std::string approve(const std::string& authorizationTarget, const std::string& user);
    // What the system's own sign-in would give for that user and nonce.
    std::string identityToken(const std::string& user, const std::string& nonce) const;

    IssuedLogin signIn(const std::string& user);
    std::string grant(const Uuid& account, const Uuid& host, const Uuid& client, Seconds age) const;
    Bytes grantPublicKey() const;
    void forgetTokens() { logins_.clear(); }
    // The account of the request's bearer token. Refuses with 401.
    Uuid accountOf(const ServerRequest& request) const;

    void addOwner(Owner owner);
    const std::map<std::string, Owner>& owners() const { return owners_; }

private:
    using Body = std::map<std::string, std::string>;
    struct User {
        Uuid account = Uuid::random();
        std::optional<std::string> name;
    };
    struct Login {
        std::string user;
        std::string refreshToken;
        Date expires;
    };
    struct Challenge {
        std::string nonce;
        std::string verifierHash;
        std::string ticket;
        std::string user;
    };

    const Login& loginOf(const ServerRequest& request) const;
    std::string challenge(Body& body, const std::string& signInBase);
    std::string finishSignIn(Body& body);
    std::string refresh(Body& body);
    std::string state(const std::string& user, Body& body);
    void registerHost(const Uuid& account, Body& body);

    std::function<Date()> clock_;
    const Bytes key_ = makeKey();
    std::map<std::string, User> users_;
    // By access token.
    std::map<std::string, Login> logins_;
    std::map<std::string, Challenge> challenges_;
    std::map<std::string, Owner> owners_;

    static Bytes makeKey();
};

}  // namespace wendrel::test

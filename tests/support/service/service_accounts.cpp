/*
 * Answers the account requests of a test service from maps in memory. A sign-in leads from a
 * challenge, which the web flow also has approved, to a login whose bearer token later requests
 * present. Requests that fail a check are refused by an exception that carries the status and the
 * code. One key serves both the identity tokens and the signatures of grants.
 */
#include "support/service/service_accounts.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"

namespace wendrel::test {
namespace {

std::string randomToken() {
    return base64Url(randomBytes(32));
}

std::string digest(std::string_view text) {
    return hex(sha256(asBytes(text)));
}

std::string bearerToken(const ServerRequest& request) {
    // A header without the prefix comes back unchanged, so `loginOf` checks for the prefix itself.
    return replacing(request.header("authorization"), "Bearer ", "");
}

Uuid uuidIn(const std::string& text) {
    const std::optional<Uuid> id = Uuid::parse(text);
    refuseUnless(id.has_value(), 400, "bad_request");
    return *id;
}

// The members "account" and, when there is a name, "profile".
std::string accountMembers(const Uuid& account, const std::optional<std::string>& name) {
    // Gives "account":{"id":"..."},"profile":{"name":"Ann"} without the outer braces, so that
    // callers can put more members beside them. Doubled braces are how the format library writes
    // single ones.
    return fmt::format(R"("account":{{"id":"{}"}})", lowerAscii(account.text())) +
           (name ? fmt::format(R"(,"profile":{{"name":{}}})", encodeJson(*name)) : "");
}

}  // namespace

void refuseUnless(bool condition, int status, const std::string& code) {
    if (!condition) throw ServiceRefusal{status, code};
}

Bytes ServiceAccounts::makeKey() {
    return randomBytes(32);
}

// Checks what all requests share, then picks by path. Challenge, sign-in and refresh come before
// any login is looked up, since they serve clients that have no valid one. The others need a
// bearer token, and that is checked before an unknown path is noticed: without a login such a path
// gives 401, not 404.
std::string ServiceAccounts::answer(const std::string& path, const ServerRequest& request,
                                    const std::string& signInBase) {
    std::optional<Body> body = decodeJson<Body>(request.body);
    refuseUnless(body && request.method == "POST" && request.header("content-type") == "application/json" &&
                     request.header("x-wendrel-protocol") == "1",
                 400, "bad_request");
    if (path == "challenge") return challenge(*body, signInBase);
    if (path == "sign-in") return finishSignIn(*body);
    if (path == "refresh") return refresh(*body);
    if (path == "state") return state(loginOf(request).user, *body);

    const Uuid account = accountOf(request);
    if (path == "grant") {
        return encodeJson(Body{{"grant", grant(account, uuidIn((*body)["hostID"]), uuidIn((*body)["clientID"]), 0s)}});
    }
    if (path == "host") {
        registerHost(account, *body);
    } else {
        refuseUnless(path == "sign-out", 404, "not_found");
        // The refresh token is part of the same entry, so it ends together with the access token.
        logins_.erase(bearerToken(request));
    }
    return "{}";
}

// Files the challenge under a random id, which the client returns when it finishes. Only the web
// flow gets an address to visit.
std::string ServiceAccounts::challenge(Body& body, const std::string& signInBase) {
    const std::string id = Uuid::random().text();
    const Challenge& made = challenges_[id] = {.nonce = randomToken(), .verifierHash = body["verifierHash"]};
    Body reply{{"id", id}, {"nonce", made.nonce}};
    if (body["platform"] == "web") reply["authorizationURL"] = signInBase + "auth/authorize?state=" + id;
    return encodeJson(reply);
}

std::string ServiceAccounts::approve(const std::string& authorizationTarget, const std::string& user) {
    // Takes everything after the last equals sign, so the id must be the last parameter, as
    // `challenge` puts it.
    const std::string id = authorizationTarget.substr(authorizationTarget.rfind('=') + 1);
    refuseUnless(challenges_.contains(id), 404, "not_found");
    challenges_[id].user = user;
    challenges_[id].ticket = randomToken();
    return fmt::format("wendrel-host-auth://callback?state={}&ticket={}", id, challenges_[id].ticket);
}

// Has the form user.signature, where the signature covers user and nonce. The server can check a
// token by making it again.
std::string ServiceAccounts::identityToken(const std::string& user, const std::string& nonce) const {
    return user + "." + hex(hmacSha256(key_, asBytes(user + "\n" + nonce)));
}

std::string ServiceAccounts::finishSignIn(Body& body) {
    // Takes the challenge out before any check, so a failed try uses it up as well.
    const auto entry = challenges_.extract(body["challengeID"]);
    refuseUnless(!entry.empty(), 401, "apple_sign_in_expired");
    const Challenge& asked = entry.mapped();
    if (body.contains("webTicket")) {
        // The ticket is empty until the challenge is approved, so the first condition refuses a
        // sign-in without approval. The verifier must hash to what was announced with the
        // challenge, which ties the end of the flow to its beginning.
        refuseUnless(!asked.ticket.empty() && body["webTicket"] == asked.ticket &&
                         digest(body["verifier"]) == asked.verifierHash,
                     401, "sign_in_required");
        return signIn(asked.user).json;
    }
    // Cut at the last dot, as the user may contain dots: "a.b.9f" belongs to "a.b". The expected
    // token covers the digest of the nonce, not the nonce itself.
    const std::string user = body["identityToken"].substr(0, body["identityToken"].rfind('.'));
    refuseUnless(body["identityToken"] == identityToken(user, digest(asked.nonce)), 401, "sign_in_required");
    if (body["replaceDisplayName"] == "true") users_[user].name = body["displayName"];
    return signIn(user).json;
}

// Adds a login without ending the user's others. A user not seen before gets an entry here, which
// `accountOf` and `state` rely on. The expiry is told in whole milliseconds.
IssuedLogin ServiceAccounts::signIn(const std::string& user) {
    const std::string token = randomToken();
    const Login& login = logins_[token] = {user, randomToken(), clock_() + tokenLife};
    const User& known = users_[user];
    return {known.account, token,
            fmt::format(R"({{{},"accessToken":"{}","refreshToken":"{}","expiresAt":{:.0f}}})",
                        accountMembers(known.account, known.name), token, login.refreshToken,
                        milliseconds(login.expires.time_since_epoch()))};
}

// A refresh token works once.
std::string ServiceAccounts::refresh(Body& body) {
    // Logins are filed by access token, so this has to search. The expiry is not checked, as
    // refreshing is meant for access tokens that have run out. Taking the old login out ends its
    // access token too.
    const auto old = std::ranges::find_if(
        logins_, [&](const auto& entry) { return entry.second.refreshToken == body["refreshToken"]; });
    refuseUnless(old != logins_.end(), 401, "sign_in_required");
    return signIn(logins_.extract(old).mapped().user).json;
}

const ServiceAccounts::Login& ServiceAccounts::loginOf(const ServerRequest& request) const {
    const auto login = logins_.find(bearerToken(request));
    // The order matters: the expiry may be read only after the login is known to exist. At the
    // very moment of expiry it is already refused.
    refuseUnless(request.header("authorization").starts_with("Bearer ") && login != logins_.end() &&
                     clock_() < login->second.expires,
                 401, "sign_in_required");
    return login->second;
}

Uuid ServiceAccounts::accountOf(const ServerRequest& request) const {
    return users_.at(loginOf(request).user).account;
}

// Without a displayName this only reads. With one, the name changes first, so the reply shows the
// new state.
std::string ServiceAccounts::state(const std::string& user, Body& body) {
    User& known = users_.at(user);
    if (body.contains("displayName")) known.name = body["displayName"];
    if (known.name == "") known.name.reset();
    return "{" + accountMembers(known.account, known.name) + "}";
}

// The host proves that it holds the private key by signing its registration. The statement names
// the account and the host in lower case, so a proof made for one account does not serve another.
// The owner's id must be the hash of the key. A hostID that is no UUID gives 400, any other
// mismatch 403.
void ServiceAccounts::registerHost(const Uuid& account, Body& body) {
    const Bytes publicKey = fromBase64(body["publicKey"]).value_or(Bytes());
    const std::string statement = fmt::format("wendrel-host-registration-v1\n{}\n{}\n{}", lowerAscii(account.text()),
                                              lowerAscii(body["hostID"]), body["publicKey"]);
    refuseUnless(body["hostID"] == uuidIn(body["hostID"]).text() && body["ownerID"] == hex(sha256(publicKey)) &&
                     ed25519Verify(publicKey, asBytes(statement), fromBase64(body["proof"]).value_or(Bytes())),
                 403, "bad_proof");
    addOwner({publicKey, account});
}

void ServiceAccounts::addOwner(Owner owner) {
    const std::string id = hex(sha256(owner.publicKey));
    // Filed by the hash of the key, so registering the same key again replaces the account.
    owners_[id] = std::move(owner);
}

// A grant lasts 60 seconds from its issue, and `age` moves the issue back: at time 1000 an age of
// 90 gives 910 to 970, which is already over. The signature covers the encoded payload, not the
// JSON within, so it can be checked before decoding.
std::string ServiceAccounts::grant(const Uuid& account, const Uuid& host, const Uuid& client, Seconds age) const {
    const auto issued = static_cast<std::int64_t>(unixTime(clock_() - age));
    const std::string payload = base64Url(asBytes(
        fmt::format(R"({{"iss":"wendrel-grant-v1","accountID":"{}","hostID":"{}","clientID":"{}","iat":{},"exp":{}}})",
                    lowerAscii(account.text()), host.text(), client.text(), issued, issued + 60)));
    return payload + "." + base64Url(ed25519Sign(key_, asBytes(payload)));
}

Bytes ServiceAccounts::grantPublicKey() const {
    return ed25519PublicKey(key_);
}

}  // namespace wendrel::test

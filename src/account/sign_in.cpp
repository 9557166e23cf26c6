// The two ways of signing in. An attempt is one task: ending it withdraws the sheet or the page, and no late answer
// can reach the session.
#include "platform/sign_in.h"

#include <algorithm>

#include "account/account_session.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"

namespace wendrel::account {
namespace {

constexpr std::size_t maximumNameLength = 100;
constexpr std::size_t verifierBytes = 32;
constexpr std::size_t ticketLength = 43;

struct Challenge {
    std::string id;
    std::string nonce;
    WENDREL_FIELDS(id, nonce)
};

struct WebChallenge {
    std::string id;
    std::string nonce;
    std::string authorizationURL;
    WENDREL_FIELDS(id, nonce, authorizationURL)
};

void require(bool condition) {
    if (!condition) throw AccountError::service(AccountError::signInRequired);
}

std::string digest(std::string_view text) {
    return hex(sha256(asBytes(text)));
}

bool isAuthorizationPage(std::string_view address, std::string_view host) {
    const std::optional<Url> url = Url::parse(address);
    return url && url->scheme == "https" && url->host == host && url->path == "/auth/authorize" && !url->userInfo;
}

// Any program or page can call our scheme, so nothing but the exact form is taken.
std::string ticketIn(std::string_view callback, const std::string& challengeID) {
    const std::optional<Url> url = Url::parse(callback);
    require(url && url->scheme == AccountSession::callbackScheme && url->host == "callback");
    require(url->path.empty() && !url->fragment);
    std::vector<Url::QueryItem> items = url->queryItems();
    std::ranges::sort(items, {}, &Url::QueryItem::name);
    require(items.size() == 2 && items[0].name == "state" && items[1].name == "ticket");
    std::string ticket = items[1].value.value_or("");
    require(items[0].value == challengeID && ticket.size() == ticketLength && isValidUtf8(ticket));
    return ticket;
}

}  // namespace

void AccountSession::signIn() {
    if (!configuration_.required || busy_()) return show(AccountError::service(AccountError::unconfigured));
    signingIn_ = true;
    busy_ = true;
    message_ = "";
    signInTask_.spawn(runSignIn());
}

void AccountSession::cancelSignIn() {
    if (!signingIn_) return;
    signInTask_.cancel();
    finishSignIn();
}

void AccountSession::finishSignIn() {
    signingIn_ = false;
    busy_ = false;
}

Task<> AccountSession::runSignIn() {
    Task<AccountLogin> attempt = configuration_.hostWebSignIn ? signInOnTheWeb() : signInNatively();
    try {
        accept(co_await attempt, true);
    } catch (const Error& error) {
        finishSignIn();
        co_return show(error);
    }
    finishSignIn();
    tasks_.spawn(refresh());
}

Task<AccountLogin> AccountSession::signInNatively() {
    const auto challenge = requireJson<Challenge>(co_await request("challenge", Body()));
    const platform::NativeSignIn::Request question{.nonce = digest(challenge.nonce), .state = challenge.id};
    const platform::NativeSignIn::Credential credential = co_await services_.nativeSignIn.authorize(question);
    require(credential.state == challenge.id && credential.identityToken &&
            isValidUtf8(asText(*credential.identityToken)));

    const std::string givenName(trimmed(credential.fullName.value_or("")));
    const Body body{{"challengeID", challenge.id},
                    {"identityToken", std::string(asText(*credential.identityToken))},
                    {"displayName", chooseDisplayName(credential.user, givenName)},
                    {"replaceDisplayName", givenName.empty() ? "false" : "true"}};
    auto login = requireJson<AccountLogin>(co_await request("sign-in", body));
    login.appleUserID = credential.user;
    if (!login.profile && login_ && login_->account == login.account) login.profile = login_->profile;
    co_return login;
}

std::string AccountSession::chooseDisplayName(const std::string& appleUserID, const std::string& givenName) {
    const std::string whole = givenName.empty() ? keychain_.loadName(appleUserID).value_or("") : givenName;
    std::string name(firstCharacters(whole, maximumNameLength));
    try {
        if (!name.empty()) keychain_.saveName(appleUserID, name);
    } catch (const AccountError&) {
        // The service gets the name all the same.
    }
    return name;
}

Task<AccountLogin> AccountSession::signInOnTheWeb() {
    const std::string verifier = base64Url(randomBytes(verifierBytes));
    const Body question{{"platform", "web"}, {"verifierHash", digest(verifier)}};
    const auto challenge = requireJson<WebChallenge>(co_await request("challenge", question));
    require(isAuthorizationPage(challenge.authorizationURL, configuration_.webSignInHost));

    const std::optional<std::string> callback =
        co_await services_.webSignIn.authenticate(challenge.authorizationURL, callbackScheme);
    require(callback.has_value());
    const Body answer{
        {"challengeID", challenge.id}, {"webTicket", ticketIn(*callback, challenge.id)}, {"verifier", verifier}};
    co_return requireJson<AccountLogin>(co_await request("sign-in", answer));
}

}  // namespace wendrel::account

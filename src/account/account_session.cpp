/*
 * Keeps one account login in step between memory and the key store, and uses it to authorise
 * service requests and connections. Authenticated requests take their token from accessToken(),
 * which renews it when it is near its end and shares one renewal among callers. The login is saved
 * before it changes in memory, so a failed save leaves the current one in place. Sign-outs and
 * explicit sign-ins raise epoch_, and code that resumes from a wait compares it to tell whether
 * its answer still belongs to the session.
 */
#include "account/account_session.h"

#include <fmt/format.h>

#include "account/connection_grant.h"
#include "account/service_request.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "identity/direct_host_identity.h"
#include "platform/sign_in.h"
#include "wire/language.h"

namespace wendrel::account {
namespace {

constexpr Seconds shortestUsefulTokenLife = 60s;
constexpr std::string_view hostRegistrationLabel = "wendrel-host-registration-v1\n";

struct State {
    WendrelAccount account;
    std::optional<AccountProfile> profile;
    WENDREL_FIELDS(account, profile)
};

// Any JSON object.
struct Empty {
    friend void fromJson(const Json& json, Empty&) {
        detail::forEachMember(json, [](const std::string&, const Json&) {});
    }
};

}  // namespace

// keychain_ is built from services_, and login_ is read through keychain_, so the class must
// declare them in that order. A stored login is usable at once; refreshSoon() checks it with the
// service later.
AccountSession::AccountSession(AccountConfiguration configuration, AccountServices services)
    : configuration_(std::move(configuration)),
      services_(std::move(services)),
      keychain_(services_.keyStore),
      login_(keychain_.loadLogin()),
      tasks_(services_.queue),
      renewalTask_(services_.queue),
      signInTask_(services_.queue) {
    if (login_) {
        account_ = login_->account;
        profile_ = login_->profile;
    }
    if (configuration_.required) tasks_.spawn(refreshSoon());
}

AccountSession::~AccountSession() = default;

bool AccountSession::needsSignIn() const {
    if (!configuration_.required) return false;
    // With browser sign-in configured, a stored login that carries an Apple user ID does not count
    // and has to be replaced.
    return !login_ || reauthenticationRequired_() || (configuration_.hostWebSignIn && login_->appleUserID);
}

// A cancellation means that the user has moved on.
void AccountSession::show(const Error& error) {
    if (dynamic_cast<const platform::NativeSignIn::Unavailable*>(&error) != nullptr) {
        message_ = wire::L("이 시스템에서는 Apple로 로그인을 사용할 수 없습니다.",
                           "Sign in with Apple is unavailable on this system.",
                           "このシステムではAppleでサインインを利用できません。", "此系统不支持通过 Apple 登录。");
    } else if (dynamic_cast<const CancellationError*>(&error) == nullptr) {
        message_ = error.what();
    }
}

Task<std::string> AccountSession::request(std::string path, Body body, std::optional<std::string> token) {
    platform::HttpResponse response =
        co_await exchange(services_.http, serviceRequest(configuration_.endpoint, path, body, token));
    if (const auto code = errorCode(response)) throw AccountError::service(*code);
    co_return std::move(response.body);
}

Task<std::string> AccountSession::authenticatedRequest(std::string path, Body body) {
    const std::uint64_t epoch = epoch_;
    const std::string token = co_await accessToken();
    platform::HttpRequest request = serviceRequest(configuration_.endpoint, path, body, token);
    platform::HttpResponse response = co_await exchange(services_.http, std::move(request));
    const std::optional<std::string> code = errorCode(response);
    if (!code) co_return std::move(response.body);
    // A renewal keeps the epoch, so rejectAccessToken() also compares the token: a late refusal of
    // a token already replaced must not force a sign-in.
    if (epoch == epoch_ && response.status == 401 && code == AccountError::signInRequired) rejectAccessToken(token);
    throw AccountError::service(*code);
}

void AccountSession::accept(const AccountLogin& login, bool explicitSignIn) {
    // Both answers depend on the old state and must be taken before it is overwritten; they decide
    // which signal is sent below. A plain renewal for the same account sends only anyChange_.
    const bool anotherAccount = account_() != login.account;
    const bool neededSignIn = needsSignIn();
    keychain_.saveLogin(login);
    // A renewal must not start an epoch: that would cancel renewalTask_, which is running this
    // very call.
    if (explicitSignIn) beginEpoch();
    login_ = login;
    account_ = login.account;
    profile_ = login.profile;
    reauthenticationRequired_ = false;
    message_ = "";
    anyChange_.send();
    if (anotherAccount) {
        accountChanged_.send();
    } else if (neededSignIn || explicitSignIn) {
        accessChanged_.send();
    }
}

// Callers waiting in accessToken() get a CancellationError, about which show() stays silent, and
// the cancelled task can no longer accept its login.
void AccountSession::beginEpoch() {
    ++epoch_;
    if (const auto renewal = std::exchange(renewal_, std::nullopt)) renewal->reject(CancellationError());
    renewalTask_.cancel();
}

void AccountSession::signOut() {
    try {
        keychain_.saveLogin(std::nullopt);
    } catch (const Error& error) {
        return show(error);
    }
    beginEpoch();
    const std::optional<AccountLogin> last = std::exchange(login_, std::nullopt);
    account_ = std::nullopt;
    profile_ = std::nullopt;
    reauthenticationRequired_ = false;
    cancelSignIn();
    // changeDisplayName() leaves busy_ alone once the epoch has changed, so it has to be cleared
    // here.
    busy_ = false;
    accountChanged_.send();
    if (last) tasks_.spawn(tellServiceOfSignOut(last->accessToken));
}

Task<> AccountSession::tellServiceOfSignOut(std::string token) {
    try {
        co_await request("sign-out", Body(), token);
    } catch (const Error&) {
        // The user is signed out here either way, and the token will run out.
    }
}

Task<std::string> AccountSession::accessToken() {
    if (!configuration_.required || needsSignIn()) {
        requireSignIn();
        throw AccountError::service(AccountError::signInRequired);
    }
    // expiresAt is in milliseconds. A token with 90 seconds left is returned as it is; one with 45
    // seconds left is renewed first.
    if (login_->expiresAt > milliseconds((services_.queue->date() + shortestUsefulTokenLife).time_since_epoch())) {
        co_return login_->accessToken;
    }
    const Promise<std::string> token = renewal_.value_or(Promise<std::string>());
    if (!renewal_) {
        // Stored before the task starts, so that later callers join this renewal and the task's
        // own clearing of renewal_ cannot come too early.
        renewal_ = token;
        renewalTask_.spawn(fulfil(token, renewLogin(*login_)));
    }
    co_return co_await token;
}

// A new epoch ends this task, so whatever it receives belongs to the current one.
Task<std::string> AccountSession::renewLogin(AccountLogin old) {
    const Body body{{"refreshToken", old.refreshToken}};
    Handle inFlight([this] { renewal_.reset(); });
    AccountLogin renewed;
    try {
        renewed = requireJson<AccountLogin>(co_await request("refresh", body));
    } catch (const AccountError& error) {
        if (error.serviceCode() == AccountError::signInRequired) requireSignIn();
        throw;
    }
    inFlight.reset();
    // An answer for another account is dropped as a cancellation, and so shows no message.
    if (account_() != renewed.account) throw CancellationError();
    renewed.appleUserID = old.appleUserID;
    if (!renewed.profile) renewed.profile = old.profile;
    accept(renewed, false);
    co_return renewed.accessToken;
}

// The login is kept; the flag alone makes needsSignIn() true. Further calls return early, so the
// message and the signal come once until accept() or signOut() clears the flag.
void AccountSession::requireSignIn() {
    if (!configuration_.required || reauthenticationRequired_()) return;
    reauthenticationRequired_ = true;
    show(AccountError::service(AccountError::signInRequired));
    accessChanged_.send();
}

bool AccountSession::rejectAccessToken(const std::string& token) {
    if (!login_ || login_->accessToken != token) return false;
    requireSignIn();
    return true;
}

// After the turn in which the session was made, so that its owner has subscribed by then.
Task<> AccountSession::refreshSoon() {
    co_await sleepFor(0s);
    co_await refresh();
}

Task<> AccountSession::refresh() {
    using CredentialState = platform::NativeSignIn::CredentialState;
    if (!configuration_.required || !login_) co_return;
    const std::uint64_t epoch = epoch_;
    try {
        if (!configuration_.hostWebSignIn && login_->appleUserID) {
            const CredentialState credential = co_await services_.nativeSignIn.credentialState(*login_->appleUserID);
            if (epoch != epoch_) co_return;
            if (credential == CredentialState::revoked || credential == CredentialState::notFound) co_return signOut();
        }
        const auto state = requireJson<State>(co_await authenticatedRequest("state", Body()));
        if (epoch != epoch_ || account_() != state.account) co_return;
        if (state.profile) profile_ = state.profile;
        message_ = "";
    } catch (const Error& error) {
        show(error);
    }
}

Promise<bool> AccountSession::updateDisplayName(std::string name) {
    Promise<bool> changed;
    tasks_.spawn(fulfil(changed, changeDisplayName(std::move(name))));
    return changed;
}

// Answers false instead of throwing when another operation is busy, nobody is signed in, or the
// service or key store fails.
Task<bool> AccountSession::changeDisplayName(std::string name) {
    if (busy_() || !login_) co_return false;
    const std::uint64_t epoch = epoch_;
    const Body body{{"displayName", name}};
    busy_ = true;
    bool changed = false;
    try {
        const auto state = requireJson<State>(co_await authenticatedRequest("state", body));
        changed = epoch == epoch_ && account_() == state.account;
        if (changed) storeProfile(state.profile, name.empty());
    } catch (const Error& error) {
        // storeProfile() may have thrown after changed became true.
        changed = false;
        show(error);
    }
    // After a sign-out, `busy` may already belong to a new sign-in.
    if (epoch == epoch_) busy_ = false;
    co_return changed;
}

void AccountSession::storeProfile(const std::optional<AccountProfile>& profile, bool forgetName) {
    AccountLogin changed = *login_;
    changed.profile = profile;
    keychain_.saveLogin(changed);
    // An empty display name also deletes the name kept separately for later sign-ins.
    if (forgetName && changed.appleUserID) keychain_.saveName(*changed.appleUserID, std::nullopt);
    login_ = changed;
    profile_ = profile;
    message_ = "";
}

Task<> AccountSession::registerHost(Uuid id, identity::DirectHostIdentity identity) {
    if (!account_()) throw AccountError::service(AccountError::signInRequired);
    const std::string publicKey = base64(identity.publicKey());
    // Four lines are signed: label, account ID, host ID and public key, with both IDs in lower
    // case. The label brings its own line break. Any change of case or separator changes the
    // signature, so signer and service must agree byte for byte.
    const std::string statement = fmt::format("{}{}\n{}\n{}", hostRegistrationLabel, lowerAscii(account_()->id.text()),
                                              lowerAscii(id.text()), publicKey);
    const Body body{{"hostID", id.text()},
                    {"ownerID", identity.id()},
                    {"publicKey", publicKey},
                    {"proof", base64(ed25519Sign(identity.privateKey(), asBytes(statement)))}};
    requireJson<Empty>(co_await authenticatedRequest("host", body));
}

bool AccountSession::permitsConnection(const std::optional<std::string>& grant, const Uuid& hostID,
                                       const Uuid& clientID) const {
    if (!configuration_.required) return true;
    // Once accounts are required, a missing account, key or grant means refusal. The grant must
    // then decode with the configured key and permit this account, host and client at the current
    // time.
    if (!account_() || !configuration_.grantPublicKey || !grant) return false;
    const std::optional<ConnectionGrant> verified = ConnectionGrant::decode(*grant, *configuration_.grantPublicKey);
    const auto now = static_cast<std::int64_t>(unixTime(services_.queue->date()));
    return verified && verified->permits(account_()->id, hostID, clientID, now);
}

}  // namespace wendrel::account

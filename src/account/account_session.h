// Whether, and as whom, the user is signed in. Lives on the main queue and outlives the tasks that it hands out.
//
// Every explicit sign-in and every sign-out begins a new epoch; an answer to a question from an earlier epoch is
// never stored.
#pragma once

#include <map>

#include "account/account.h"
#include "account/account_configuration.h"
#include "account/account_keychain.h"
#include "base/signal.h"
#include "base/task.h"

namespace wendrel::platform {
class HttpClient;
class NativeSignIn;
class WebSignIn;
}  // namespace wendrel::platform

namespace wendrel::identity {
class DirectHostIdentity;
}

namespace wendrel::account {

struct AccountServices {
    QueuePtr queue;
    platform::KeyStore& keyStore;
    platform::HttpClient& http;
    platform::NativeSignIn& nativeSignIn;
    platform::WebSignIn& webSignIn;
};

class AccountSession {
public:
    static constexpr const char* callbackScheme = "wendrel-host-auth";

    // Restores the stored login and, where accounts are required, checks it with the service soon after.
    AccountSession(AccountConfiguration configuration, AccountServices services);
    ~AccountSession();

    const AccountConfiguration& configuration() const { return configuration_; }

    const Published<std::optional<WendrelAccount>>& account() const { return account_; }
    const Published<std::optional<AccountProfile>>& profile() const { return profile_; }
    // A sign-in or a change of the display name is under way.
    const Published<bool>& busy() const { return busy_; }
    // The text under the account card; empty shows nothing.
    const Published<std::string>& message() const { return message_; }
    const Published<bool>& reauthenticationRequired() const { return reauthenticationRequired_; }
    bool needsSignIn() const;
    // Sent when any of the above may have changed.
    const Signal<>& anyChange() const { return anyChange_; }

    // Another account is signed in now, or none.
    const Signal<>& accountChanged() const { return accountChanged_; }
    // The same account has lost or regained its access.
    const Signal<>& accessChanged() const { return accessChanged_; }

    void setMessage(std::string message) { message_ = std::move(message); }

    // Returns at once; `busy` and `message` tell how it goes.
    void signIn();
    // Nobody tells us that the browser was closed, so the user can give up a sign-in before its time runs out.
    bool signingIn() const { return signingIn_; }
    void cancelSignIn();
    void signOut();
    // True once the service has accepted the name and it is stored. Goes on whether or not it is awaited.
    Promise<bool> updateDisplayName(std::string name);
    // Asks whether the login still stands, and for the current profile. Failures go to `message`.
    Task<> refresh();

    // A token with more than a minute left. Everyone who asks during a refresh shares its outcome.
    Task<std::string> accessToken();
    void requireSignIn();
    // A service has refused that token. True when it was the current one, so that the user must sign in again.
    bool rejectAccessToken(const std::string& token);

    // Tells the service that the owner key belongs to this account and this host.
    Task<> registerHost(Uuid id, identity::DirectHostIdentity identity);
    // Whether a client that presents this grant may connect. Always true where accounts are not required.
    bool permitsConnection(const std::optional<std::string>& grant, const Uuid& hostID, const Uuid& clientID) const;

private:
    using Body = std::map<std::string, std::string>;

    // These return the body of a successful answer.
    Task<std::string> request(std::string path, Body body, std::optional<std::string> token = {});
    Task<std::string> authenticatedRequest(std::string path, Body body);

    void accept(const AccountLogin& login, bool explicitSignIn);
    void beginEpoch();
    void show(const Error& error);
    Task<> refreshSoon();
    Task<std::string> renewLogin(AccountLogin old);
    Task<> tellServiceOfSignOut(std::string token);
    Task<bool> changeDisplayName(std::string name);
    void storeProfile(const std::optional<AccountProfile>& profile, bool forgetName);

    Task<> runSignIn();
    void finishSignIn();
    Task<AccountLogin> signInNatively();
    Task<AccountLogin> signInOnTheWeb();
    std::string chooseDisplayName(const std::string& appleUserID, const std::string& givenName);

    const AccountConfiguration configuration_;
    const AccountServices services_;
    AccountKeychain keychain_;
    std::optional<AccountLogin> login_;
    std::uint64_t epoch_ = 0;
    std::optional<Promise<std::string>> renewal_;
    bool signingIn_ = false;

    Signal<> anyChange_, accountChanged_, accessChanged_;
    Published<std::optional<WendrelAccount>> account_{anyChange_};
    Published<std::optional<AccountProfile>> profile_{anyChange_};
    Published<bool> busy_{anyChange_};
    Published<std::string> message_{anyChange_};
    Published<bool> reauthenticationRequired_{anyChange_};

    TaskScope tasks_, renewalTask_, signInTask_;
};

}  // namespace wendrel::account

#include <gmock/gmock.h>

#include "base/json.h"
#include "base/text.h"
#include "identity/direct_host_identity.h"
#include "support/direct_client/account_rig.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

namespace wendrel::account {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Body = std::map<std::string, std::string>;

// Both texts come from `AccountError`, so the tests compare meanings and do not depend on the
// wording. The second is what a code without a text of its own gives.
const std::string pleaseSignIn = AccountError::service("sign_in_required").what();
const std::string couldNotVerify = AccountError::service("anything else").what();

// Plays the system's sign-in sheet and answers at once. By default it returns the request's own
// state and a token made for its nonce; the fields let a test dismiss the sheet, spoil the state,
// supply a name or change the credential's standing.
struct ScriptedSheet final : platform::NativeSignIn {
    explicit ScriptedSheet(test::StandInService& service) : service(service) {}

    Task<Credential> authorize(Request request) override {
        if (dismissed) throw CancellationError();
        co_return Credential{"user", request.state + stateSuffix, toBytes(service.identityToken("user", request.nonce)),
                             fullName};
    }
    Task<CredentialState> credentialState(std::string) override { co_return state; }

    test::StandInService& service;
    std::optional<std::string> fullName;
    std::string stateSuffix;
    bool dismissed = false;
    CredentialState state = CredentialState::authorized;
};

struct AccountSessionTest : testing::Test {
    AccountSession& session() { return *rig.session; }

    // Subscribes once the rig has launched, because only then is there a session to subscribe to.
    // A second call in a test adds subscriptions for the new session.
    void launch() {
        rig.launch();
        subscriptions.push_back(session().accountChanged().subscribe([this] { events.emplace_back("account"); }));
        subscriptions.push_back(session().accessChanged().subscribe([this] { events.emplace_back("access"); }));
        queue->settle();
    }

    // The login is put into the store before the launch, so the session finds it there as it would
    // after a restart, without going through a sign-in.
    test::IssuedLogin launchSignedIn() {
        const test::IssuedLogin login = service.signIn();
        rig.storedLogin() = toBytes(login.json);
        launch();
        // The check at start-up clears the message when it has come back.
        session().setMessage("checking");
        EXPECT_TRUE(until([&] { return session().message()().empty(); }));
        return login;
    }

    ScriptedSheet& useNativeSignIn() {
        // Called before `launch`, so that the session starts with the native way chosen. The
        // reference holds as long as `rig.native` keeps this sheet.
        rig.configuration.hostWebSignIn = false;
        rig.native = std::make_unique<ScriptedSheet>(service);
        return static_cast<ScriptedSheet&>(*rig.native);
    }

    bool until(const std::function<bool()>& condition) { return test::runUntil(*queue, condition); }
    std::size_t count(const std::string& path) { return service.requests("/v1/account/" + path).size(); }
    AccountLogin stored() { return requireJson<AccountLogin>(asText(rig.storedLogin())); }
    bool hasStoredLogin() { return rig.keyStore.read(AccountKeychain::service, "session").has_value(); }

    // Returns the address that the browser would call when the user has signed in.
    std::string openBrowser(const std::string& user = "user") {
        // Cleared so that the page at index 0 belongs to this sign-in and not to an earlier one.
        rig.openedPages.clear();
        session().signIn();
        EXPECT_TRUE(until([&] { return !rig.openedPages.empty(); }));
        return service.approve(rig.openedPages.at(0), user);
    }
    std::string messageWhenDone() {
        // An empty message after this means that the attempt ended without anything to tell the
        // user, which covers success as well as a dismissal.
        EXPECT_TRUE(until([&] { return !session().busy()(); }));
        return session().message()();
    }
    std::string signInNatively() {
        session().signIn();
        return messageWhenDone();
    }

    // Starts the request and returns without waiting, so that a test can act while it is under
    // way. The task belongs to `callers`, and cancelling that scope ends the caller.
    Promise<std::string> askForToken() {
        const Promise<std::string> token;
        callers.spawn(fulfil(token, session().accessToken()));
        return token;
    }

    // Reduces each way to fail to one word that a table can hold: the service's code, the name of
    // the problem, or the domain of any other error. The general `Error` is caught last, so that
    // the specific kinds keep their own words.
    std::string outcomeOfRegistering() {
        try {
            test::await(*queue, session().registerHost(Uuid::random(), identity::DirectHostIdentity(Bytes(32, 1))));
        } catch (const AccountError& error) {
            return error.serviceCode();
        } catch (const wire::ConnectionServiceError& error) {
            return std::string(caseName(error.problem));
        } catch (const Error& error) {
            return error.domain();
        }
        return "registered";
    }

    // The order matters: the service's clock reads the queue, and the rig uses both. `callers` is
    // declared last and so destroyed first, ending its tasks while the rest still exists.
    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    test::StandInService service{{.clock = [this] { return queue->date(); }}};
    test::AccountRig rig{queue, service};
    std::vector<std::string> events;
    std::vector<Subscription> subscriptions;
    TaskScope callers{queue};
};

TEST_F(AccountSessionTest, SignsInThroughTheBrowserAndOutAgain) {
    launch();
    EXPECT_TRUE(session().needsSignIn());
    EXPECT_FALSE(rig.browser.handleCallback("wendrel-host-auth://callback?state=a&ticket=b")) << "nobody asked";

    for (const char* user : {"first", "first", "second"}) {
        ASSERT_TRUE(rig.browser.handleCallback(openBrowser(user)));
        EXPECT_EQ(messageWhenDone(), "");
        EXPECT_EQ(session().account()(), WendrelAccount{service.signIn(user).account});
    }
    // Three sign-ins leave three events. The first brings an account and access, the second is the
    // same user and changes nothing, and the third changes the account while access stays.
    EXPECT_THAT(events, ElementsAre("account", "access", "account"));
    const AccountLogin login = stored();

    // With the store locked, the login cannot be removed, so the session reports an error and
    // stays signed in instead of leaving a login behind that would return at the next launch.
    rig.keyStore.locked = true;
    session().signOut();
    EXPECT_EQ(session().message()(), couldNotVerify);
    EXPECT_FALSE(session().needsSignIn());
    rig.keyStore.locked = false;

    session().signOut();
    EXPECT_TRUE(session().needsSignIn());
    EXPECT_FALSE(hasStoredLogin());
    // The service is told after the local sign-out, with the token that was just removed; that is
    // why `login` was read beforehand.
    ASSERT_TRUE(until([&] { return count("sign-out") == 1; }));
    EXPECT_EQ(service.requests("/v1/account/sign-out")[0].header("authorization"), "Bearer " + login.accessToken);
}

TEST_F(AccountSessionTest, TakesOnlyTheExactCallback) {
    launch();
    // Each pair spoils one spot of a callback that would otherwise be accepted. The last two leave
    // the address with two states and no ticket, and move the ticket into the fragment.
    const std::pair<const char*, const char*> changes[] = {
        {"callback?", "callback/?"}, {"//callback", "//other"}, {"state=", "state=x"},     {"ticket=", "ticket=x"},
        {"&ticket", "&x=1&ticket"},  {"ticket=", "state="},     {"&ticket=", "#&ticket="},
    };
    for (const auto& [from, to] : changes) {
        rig.browser.handleCallback(replacing(openBrowser(), from, to));
        EXPECT_EQ(messageWhenDone(), pleaseSignIn) << to;
    }
    // All were refused on sight: no ticket was ever offered to the service.
    EXPECT_EQ(count("sign-in"), 0u);
}

TEST_F(AccountSessionTest, OpensOnlyTheSignInPage) {
    launch();
    // One fault in each: another host, no TLS, another path, a user name before the host, and
    // something that is not a web address at all.
    for (const char* page : {"https://elsewhere/auth/authorize", "http://localhost/auth/authorize",
                             "https://localhost/other", "https://name@localhost/auth/authorize", "/bin/sh"}) {
        service.fail("/", {{.body = encodeJson(Body{{"id", "1"}, {"nonce", "2"}, {"authorizationURL", page}})}});
        session().signIn();
        EXPECT_EQ(messageWhenDone(), pleaseSignIn) << page;
    }
    EXPECT_THAT(rig.openedPages, IsEmpty());

    // Now the page is good but nothing can open it, which ends in the same message instead of a
    // wait for a callback.
    service.heal();
    rig.hasBrowser = false;
    session().signIn();
    EXPECT_EQ(messageWhenDone(), pleaseSignIn);
}

TEST_F(AccountSessionTest, AnAbandonedBrowserDoesNotKeepTheAccountBusy) {
    launch();
    // Besides the time limit, which passes at once on the manual clock, the user can cancel or
    // sign out. Each ending must free the session without an error, and a callback that arrives
    // afterwards finds nobody waiting.
    const std::function<void()> endings[] = {[&] { queue->advance(platform::BrowserSignIn::timeLimit); },
                                             [&] { session().cancelSignIn(); }, [&] { session().signOut(); }};
    for (const auto& end : endings) {
        const std::string callback = openBrowser();
        EXPECT_TRUE(session().busy()());
        end();
        EXPECT_FALSE(session().busy()());
        EXPECT_EQ(session().message()(), "");
        EXPECT_FALSE(rig.browser.handleCallback(callback));
    }
}

TEST_F(AccountSessionTest, ALoginThatCannotBeStoredIsNotTaken) {
    launch();
    rig.keyStore.locked = true;
    rig.browser.handleCallback(openBrowser());
    EXPECT_EQ(messageWhenDone(), couldNotVerify);
    // The login is stored before it is announced, so a failure to store leaves no account and
    // raises no event.
    EXPECT_FALSE(session().account()());
    EXPECT_THAT(events, IsEmpty());
}

TEST_F(AccountSessionTest, SignsInNativelyAndRemembersTheName) {
    ScriptedSheet& sheet = useNativeSignIn();
    launch();
    sheet.dismissed = true;
    EXPECT_EQ(signInNatively(), "");
    sheet.dismissed = false;
    // A state that differs from the one requested means that the answer belongs to another
    // request, so it is refused even though its token is good.
    sheet.stateSuffix = "x";
    EXPECT_EQ(signInNatively(), pleaseSignIn);
    sheet.stateSuffix = "";
    EXPECT_TRUE(session().needsSignIn());

    const auto nameSent = [&] {
        EXPECT_EQ(signInNatively(), "");
        Body body = requireJson<Body>(service.requests("/v1/account/sign-in").back().body);
        return body["displayName"] + " " + body["replaceDisplayName"];
    };
    // A hundred characters but 101 bytes, since é takes two. The name comes back whole, without
    // the space in front and the text behind it, so the limit counts characters.
    const std::string kept = "é" + std::string(99, 'a');
    sheet.fullName = " " + kept + "cut off\n";
    EXPECT_EQ(nameSent(), kept + " true");
    EXPECT_EQ(session().profile()()->initial(), "É");
    // Without a name from the sheet, the known one is sent again, marked as not replacing what the
    // service has. Once the user has cleared the name, the empty one is what is remembered.
    sheet.fullName.reset();
    EXPECT_EQ(nameSent(), kept + " false");
    EXPECT_TRUE(test::await(*queue, session().updateDisplayName("")));
    EXPECT_EQ(nameSent(), " false");

    // An hour outlasts the token, so asking for one forces a refresh, which must carry
    // `appleUserID` over into the new login.
    queue->advance(1h);
    test::await(*queue, session().accessToken());
    EXPECT_EQ(stored().appleUserID, "user") << "kept through a refresh";

    rig.configuration.hostWebSignIn = true;
    rig.launch();
    EXPECT_TRUE(session().needsSignIn()) << "such a login does not serve the web way";

    rig.configuration.hostWebSignIn = false;
    sheet.state = ScriptedSheet::CredentialState::revoked;
    launch();
    EXPECT_FALSE(hasStoredLogin());
}

TEST_F(AccountSessionTest, SaysThatThisDesktopHasNoNativeSignIn) {
    rig.configuration.hostWebSignIn = false;
    launch();
    EXPECT_THAT(signInNatively(), testing::HasSubstr("unavailable"));
}

TEST_F(AccountSessionTest, TenCallersCauseOneRefresh) {
    const std::string old = launchSignedIn().accessToken;
    // Tokens last an hour. With 61 seconds left the old one is still handed out; one second later,
    // with 60 left, it is replaced.
    queue->advance(1h - 61s);
    EXPECT_EQ(test::await(*queue, session().accessToken()), old);

    queue->advance(1s);
    askForToken();
    callers.cancel();  // The one who started it need not stay.
    // These ten join the refresh that the cancelled caller began. All receive the token that was
    // stored, and the service sees a single request.
    std::vector<Promise<std::string>> tokens(10);
    std::ranges::generate(tokens, [&] { return askForToken(); });
    for (const auto& token : tokens) {
        const std::string received = test::await(*queue, token);
        EXPECT_EQ(received, stored().accessToken);
    }
    EXPECT_NE(stored().accessToken, old);
    EXPECT_EQ(count("refresh"), 1u);
    // The old token is no longer the session's own, so its rejection must not end the login that
    // has replaced it.
    EXPECT_FALSE(session().rejectAccessToken(old));
    EXPECT_THAT(events, IsEmpty());
}

TEST_F(AccountSessionTest, ASignOutDuringARefreshStoresNothing) {
    launchSignedIn();
    queue->advance(1h);
    // The answer is held back so that the sign-out falls between the request and its reply; `heal`
    // then lets the reply through.
    service.hold("/v1/account/refresh");
    const Promise<std::string> token = askForToken();
    ASSERT_TRUE(until([&] { return count("refresh") == 1; }));

    session().signOut();
    service.heal();
    EXPECT_THROW(test::await(*queue, token), CancellationError);
    // That nothing happens cannot be waited for as a condition, so the late answer gets some time
    // to do harm before the store is checked.
    test::runFor(*queue, 200ms);
    EXPECT_FALSE(hasStoredLogin());
    EXPECT_FALSE(session().account()());
}

TEST_F(AccountSessionTest, OnlyTheServicesWordEndsALogin) {
    launchSignedIn();
    queue->advance(1h);
    // A failing service says nothing about the login, so the caller gets an error and the session
    // stays signed in.
    service.fail("/", {{.status = 503}});
    EXPECT_THROW(test::await(*queue, session().accessToken()), AccountError);
    EXPECT_FALSE(session().needsSignIn());

    service.heal();
    service.forgetTokens();
    for (int i = 0; i < 2; ++i) EXPECT_THROW(test::await(*queue, session().accessToken()), AccountError);
    EXPECT_TRUE(session().needsSignIn());
    EXPECT_EQ(session().message()(), pleaseSignIn);
    // Three calls, two requests: one met the 503 and one was refused. The last call did not ask
    // again, because the login had already ended.
    EXPECT_EQ(count("refresh"), 2u);
    EXPECT_THAT(events, ElementsAre("access"));
}

TEST_F(AccountSessionTest, SortsTheServicesAnswers) {
    launchSignedIn();
    EXPECT_EQ(outcomeOfRegistering(), "registered");

    const std::string unavailable = "account_service_unavailable", mustSignIn = R"({"error":"sign_in_required"})";
    // The first two replies stand on either side of the size limit: two bytes of JSON and 65,534
    // spaces make 65,536 and pass, and one more is too many. A redirect is not followed, and an
    // error body counts only if all its values are text.
    const std::pair<test::ServerReply, std::string> cases[] = {
        {{200, "{}" + std::string(65'534, ' ')}, "registered"},
        {{200, "{}" + std::string(65'535, ' ')}, unavailable},
        {{200, "[]"}, "JSON"},
        {{307, "", {{"Location", service.signInUrl()}}}, unavailable},
        {{400, R"({"error":"odd"})"}, "odd"},
        {{400, R"({"error":"odd","number":1})"}, unavailable},
        {{403, mustSignIn}, "sign_in_required"},
        {{429, mustSignIn}, "serviceLimited"},
        {{503, R"({"error":"service_daily_limit"})"}, "serviceDailyLimit"},
    };
    for (const auto& [reply, outcome] : cases) {
        service.fail("/v1/account/host", reply);
        EXPECT_EQ(outcomeOfRegistering(), outcome) << reply.status;
    }
    // Even a 403 that says `sign_in_required` leaves the login alone. Only the 401 below, with the
    // same body, ends it.
    EXPECT_FALSE(session().needsSignIn());

    service.fail("/v1/account/host", {{401, mustSignIn}});
    EXPECT_EQ(outcomeOfRegistering(), "sign_in_required");
    EXPECT_TRUE(session().needsSignIn());
}

TEST_F(AccountSessionTest, ChangesTheDisplayName) {
    launchSignedIn();
    // Started but not awaited, so the second change meets a busy session and is turned down at
    // once, without disturbing the first.
    const Promise<bool> first = session().updateDisplayName("Ada");
    EXPECT_FALSE(test::await(*queue, session().updateDisplayName("while busy")));
    EXPECT_TRUE(test::await(*queue, first));
    EXPECT_EQ(session().profile()(), AccountProfile{"Ada"});
    EXPECT_EQ(stored().profile, AccountProfile{"Ada"});

    // An answer that comes after a sign-out neither returns the login nor ends the next sign-in.
    service.hold("/v1/account/state");
    service.fail("/v1/account/sign-out", {{.status = 500}});
    const Promise<bool> late = session().updateDisplayName("Grace");
    session().signOut();
    // Leaves a new sign-in waiting for its callback. The session must still be busy with it after
    // the late answer has come.
    openBrowser();
    service.heal();
    EXPECT_FALSE(test::await(*queue, late));
    EXPECT_FALSE(hasStoredLogin());
    EXPECT_TRUE(session().busy()());
}

TEST_F(AccountSessionTest, AsksForAGrantOnlyWhereAccountsAreRequired) {
    const Uuid owner = launchSignedIn().account, host = Uuid::random(), client = Uuid::random();
    const std::string grant = service.grant(owner, host, client);
    // The same grant is accepted here and refused after the sign-out, so it counts only together
    // with a signed-in account, and that account has to be the grant's owner.
    EXPECT_TRUE(session().permitsConnection(grant, host, client));
    EXPECT_FALSE(session().permitsConnection(std::nullopt, host, client));
    EXPECT_FALSE(session().permitsConnection(service.grant(owner, host, client, 60s), host, client));
    EXPECT_FALSE(session().permitsConnection(service.grant(Uuid::random(), host, client), host, client));
    session().signOut();
    EXPECT_FALSE(session().permitsConnection(grant, host, client));

    rig.configuration.required = false;
    // Not a readable login. Where accounts are not required, the session neither trips over it nor
    // removes it, lets connections in without a grant, and answers a sign-in with a message that
    // accounts are not set up.
    rig.storedLogin() = toBytes("damaged");
    launch();
    EXPECT_TRUE(session().permitsConnection(std::nullopt, host, client));
    EXPECT_FALSE(session().needsSignIn());
    EXPECT_TRUE(hasStoredLogin());
    session().signIn();
    EXPECT_EQ(session().message()(), AccountError::service("account_unconfigured").what());
}

}  // namespace
}  // namespace wendrel::account

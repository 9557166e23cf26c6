#include <gmock/gmock.h>

#include "base/text.h"
#include "identity/direct_host_identity.h"
#include "platform/browser_sign_in.h"
#include "platform/linux/beast_web_socket.h"
#include "platform/linux/curl_http.h"
#include "support/direct_client/over_link.h"
#include "support/direct_client/test_internet.h"
#include "support/host/host_process.h"
#include "support/host/local_host.h"
#include "support/input_encoding/input_encoding.h"
#include "support/memory_key_store.h"
#include "support/painter/painter.h"
#include "support/session/viewer.h"

namespace wendrel::host {
namespace {

using identity::DeviceCredential;
using identity::DirectIdentity;
using test::DirectClient;
using wire::ConnectionProblem;
using wire::PacketKind;

constexpr const char* readyStatus = "Ready for client connections.";

struct Browser : platform::Workspace {
    bool open(const std::string& target) override {
        page = target;
        return true;
    }
    std::optional<std::string> page;
};

struct Device {
    test::ClientIdentity client;
    DeviceCredential credential;
};

// A host on the standard ports that was packaged for the test's service.
class PresenceOnDesktop : public testing::Test {
protected:
    virtual test::StandInService& service() { return localService ? *localService : localService.emplace(); }

    void launch() {
        replaceFile(resources / "Info.json", service().bundleInfo());
        const auto package = [&](platform::Desktop& desktop) {
            desktop.bundle = platform::Bundle(resources.path());
            desktop.services.accountService = service().url();
            desktop.services.webSignIn = service().signInUrl();
            desktop.http = platform::makeCurlHttpClient(service().authorityFile());
            desktop.webSockets = platform::makeBeastWebSocketClient(service().authorityFile());
            desktop.browserSignIn = std::make_shared<platform::BrowserSignIn>(loop, browser);
            desktop.keyStore = keyStore;
        };
        host.emplace(loop, package, wire::WendrelPorts::control);
    }

    HostModel& model() { return host->model(); }
    const HostState& state() { return host->state(); }
    bool until(const std::function<bool()>& condition) { return test::runUntil(*loop, condition, 3 * test::patience); }

    void signIn() {
        browser->page.reset();
        model().account().signIn();
        ASSERT_TRUE(until([&] { return browser->page.has_value(); }));
        ASSERT_TRUE(model().handleCallback(service().approve(*browser->page)));
        ASSERT_TRUE(until([&] { return !model().needsAppleSignIn(); }));
    }

    std::string grant(const test::ClientIdentity& client) {
        const Uuid hostID = model().defaults().get<Uuid>("wendrel.deviceID").value();
        return service().grant(service().signIn().account, hostID, client.clientID);
    }

    Device registerNearby() {
        Device device;
        device.client.accountGrant = grant(device.client);
        device.credential = host->registerDevice(device.client);
        return device;
    }

    test::ServiceSignaling::PairStatus pair(const DeviceCredential& credential) {
        return service().pair(DirectIdentity(credential, DirectIdentity::Role::host).pairID());
    }
    // The host says whether it is busy once it has heard that it is present.
    bool becomesPresent(const DeviceCredential& credential) {
        return until([&] { return pair(credential).hostPresent && pair(credential).busy.has_value(); });
    }

    DeviceCredential openRegistration() {
        model().beginRegistration();
        EXPECT_FALSE(state().directRegistrationReady());
        EXPECT_TRUE(until([&] { return state().directRegistrationReady(); }));
        return DirectIdentity::registration(state().code(), state().registrationPassword(), DirectIdentity::Role::host)
            .credential();
    }

    const std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
    const std::shared_ptr<Browser> browser = std::make_shared<Browser>();
    const std::shared_ptr<test::MemoryKeyStore> keyStore = std::make_shared<test::MemoryKeyStore>();
    const test::TemporaryFolder resources;
    std::optional<test::StandInService> localService;
    std::optional<test::LocalHost> host;
};

TEST_F(PresenceOnDesktop, AsShippedTheHostNeedsNoAccountAndHasNoService) {
    test::LocalHost shipped;
    EXPECT_FALSE(shipped->directConfigured());
    EXPECT_FALSE(shipped->needsAppleSignIn());
    EXPECT_FALSE(shipped->handleCallback("wendrel-host-auth://unasked"));
    shipped.registerDevice();
    EXPECT_FALSE(shipped.state().directConnectionsEnabled());
    shipped->setDirectConnectionsEnabled(true);
    shipped->checkDirectConnection();
    EXPECT_FALSE(shipped.state().directCheckReport().running());
    EXPECT_FALSE(std::filesystem::exists(shipped->desktop().folders.applicationSupport / "WendrelDirect"));
}

TEST_F(PresenceOnDesktop, FollowsTheRegistrationTheDevicesAndTheSetting) {
    launch();
    signIn();
    const DeviceCredential replaced = openRegistration();
    EXPECT_TRUE(state().directConnectionsEnabled());
    const DeviceCredential invitation = openRegistration();
    EXPECT_TRUE(becomesPresent(invitation));
    EXPECT_FALSE(pair(replaced).stored);
    model().endRegistration();
    EXPECT_FALSE(state().directRegistrationReady());
    EXPECT_TRUE(until([&] { return !pair(invitation).stored; }));

    const DeviceCredential kept = registerNearby().credential, removed = registerNearby().credential;
    ASSERT_TRUE(becomesPresent(kept) && becomesPresent(removed));
    const auto owner = identity::DirectHostIdentity::load(kept.hostID, identity::DeviceSecrets(*keyStore));
    const std::map<std::string, std::string> ownerPublic{
        {"hostID", kept.hostID.text()}, {"id", owner.id()}, {"publicKey", base64(owner.publicKey())}};
    const Path file = model().desktop().folders.applicationSupport / "WendrelDirect/owner-public.json";
    EXPECT_EQ((requireJson<std::map<std::string, std::string>>(readFile(file).value())), ownerPublic);

    // A device that is removed while the service is away is revoked when it is back.
    service().stop();
    EXPECT_TRUE(until([&] { return state().status() == wire::message(ConnectionProblem::serviceUnavailable); }));
    EXPECT_EQ(model().account().message()(), wire::message(ConnectionProblem::serviceUnavailable));
    model().revokeDevice(removed.id);
    service().start();
    EXPECT_TRUE(until([&] { return !pair(removed).stored && pair(kept).hostPresent; }));
    EXPECT_EQ(state().status(), readyStatus);
    EXPECT_EQ(model().account().message()(), "");

    const std::pair<std::function<void()>, std::function<void()>> switches[] = {
        {[&] { model().setDirectConnectionsEnabled(false); }, [&] { model().setDirectConnectionsEnabled(true); }},
        {[&] { model().stop(); }, [&] { model().start(); }},
    };
    for (const auto& [off, on] : switches) {
        model().checkDirectConnection();
        EXPECT_TRUE(state().directCheckReport().running());
        off();
        EXPECT_EQ(state().directCheckReport(), direct::DirectConnectionCheck::Report());
        EXPECT_TRUE(until([&] { return !service().ownerPresent() && !pair(kept).hostPresent; }));
        on();
        EXPECT_TRUE(becomesPresent(kept));
    }
}

TEST_F(PresenceOnDesktop, FollowsTheAccount) {
    launch();
    EXPECT_TRUE(model().needsAppleSignIn());
    EXPECT_EQ(test::outcomeOf([&] { registerNearby(); }), "hostAccount");
    model().checkDirectConnection();
    EXPECT_EQ(state().status(), wire::message(ConnectionProblem::accountSignIn));
    EXPECT_TRUE(service().requests("/v1/host/").empty());

    signIn();
    EXPECT_EQ(state().status(), readyStatus);
    const Device device = registerNearby();
    ASSERT_TRUE(becomesPresent(device.credential));

    // The service no longer knows our login.
    service().stop();
    service().forgetTokens();
    service().start();
    EXPECT_TRUE(until([&] { return state().status() == wire::message(ConnectionProblem::accountSignIn); }));
    signIn();
    EXPECT_TRUE(until([&] { return service().ownerPresent() && pair(device.credential).hostPresent; }));
    EXPECT_EQ(state().status(), readyStatus);

    const test::SessionOptions options{.accountGrant = grant(device.client)};
    const auto session = host->connect(device.credential, options);
    model().account().signOut();
    session->control().expect(PacketKind::sessionEnd);
    EXPECT_TRUE(host->becomesIdle());
    EXPECT_TRUE(until([&] { return !service().ownerPresent() && !pair(device.credential).hostPresent; }));
    EXPECT_EQ(test::outcomeOf([&] { host->connect(device.credential, options); }), "hostAccount");
}

TEST_F(PresenceOnDesktop, ComesUpByItselfOnceALockedKeyStoreOpens) {
    localService.emplace(test::ServiceOptions{.accountsRequired = false});
    launch();
    const DeviceCredential device = host->registerDevice();
    host.reset();
    service().allowOwner(
        identity::DirectHostIdentity::load(device.hostID, identity::DeviceSecrets(*keyStore)).publicKey());

    keyStore->locked = true;
    launch();
    const std::string failure = "Could not prepare direct connections: The keyring is locked.";
    EXPECT_EQ(state().settingsError(), failure);
    keyStore->locked = false;
    EXPECT_TRUE(becomesPresent(device));
    EXPECT_NE(state().settingsError(), failure);
}

class RemotePresenceOnDesktop : public PresenceOnDesktop {
protected:
    void SetUp() override {
        if (!test::TestInternet::available()) GTEST_SKIP() << "This system forbids network namespaces.";
        internet.emplace();
        launch();
        signIn();
    }
    void TearDown() override { host.reset(); }

    test::StandInService& service() override { return internet->service(); }

    std::unique_ptr<DirectClient> openLink(const DeviceCredential& credential) {
        EXPECT_TRUE(becomesPresent(credential));
        auto link = std::make_unique<DirectClient>(credential, internet->clientOptions(service().signIn().accessToken));
        link->awaitReady(*loop);
        return link;
    }

    std::string outcomeOver(const wire::RemoteEndpoint& road, const Device& device) {
        test::ControlClient control(*loop, road, test::deviceKey(device.credential));
        return test::outcomeOf([&] { control.authenticate(device.credential, grant(device.client)); });
    }

    direct::DirectConnectionCheck::Report selfCheck() {
        model().checkDirectConnection();
        EXPECT_TRUE(until([&] { return !state().directCheckReport().running(); }));
        return state().directCheckReport();
    }

    std::optional<test::TestInternet> internet;
};

TEST_F(RemotePresenceOnDesktop, AFarClientRegistersRunsASessionAndIsRevoked) {
    Device device;
    device.client.accountGrant = grant(device.client);
    const DeviceCredential invitation = openRegistration();
    const std::string code = state().code(), password = state().registrationPassword();
    const auto firstLink = openLink(invitation);
    device.credential = test::registerDevice(*loop, firstLink->endpoint(), code, password, device.client);
    EXPECT_FALSE(state().directRegistrationReady());

    const auto link = openLink(device.credential);
    EXPECT_FALSE(pair(invitation).stored);
    test::Viewer viewer;
    test::SessionOptions options = test::overLink(*link, grant(device.client));
    options.onFrame = viewer.input();
    const auto session = host->connect(device.credential, options);
    test::Painter painter({0, 0, 1920, 1080});
    painter.answerKeyPresses();

    // Another device's coming and going is nothing to this link.
    model().revokeDevice(registerNearby().credential.id);
    session->send(test::textInput("a"));
    EXPECT_TRUE(until([&] { return viewer.shows(0.01, 0.01, test::Painter::keyMarkColor(1)); }));

    model().revokeDevice(device.credential.id);
    EXPECT_EQ(session->control().refusal(), "revoked");
    EXPECT_TRUE(until([&] { return link->ending() && !pair(device.credential).stored; }));
    for (const std::string& secret : {code, password, base64(device.credential.secret)}) {
        EXPECT_EQ(test::plainFilesHolding(secret), "");
    }
}

TEST_F(RemotePresenceOnDesktop, ALinkAdmitsOnlyItsOwnDevice) {
    const Device own = registerNearby(), other = registerNearby();
    const auto link = openLink(own.credential);
    EXPECT_EQ(outcomeOver(link->endpoint(2), other), "authentication");
    EXPECT_EQ(outcomeOver(host->endpoint(), other), "accepted");
    EXPECT_EQ(outcomeOver(link->endpoint(), own), "accepted");

    const auto invited = openLink(openRegistration());
    EXPECT_EQ(outcomeOver(invited->endpoint(), own), "authentication");
    const auto othersLink = openLink(other.credential);
    const auto enrol = [&] {
        test::registerDevice(*loop, othersLink->endpoint(), state().code(), state().registrationPassword(), own.client);
    };
    EXPECT_EQ(test::outcomeOf(enrol), "authentication");
}

TEST_F(RemotePresenceOnDesktop, ASessionThatItsLinkRefusesLeavesNoPortBound) {
    const auto boundPorts = [] {
        return test::runCommand({"ss", "-Hlun", "sport >= 49499 and sport <= 49503"}).output;
    };
    const Device device = registerNearby();
    const auto link = openLink(device.credential);
    const test::SessionOptions options{.accountGrant = grant(device.client)};
    {
        // A link relays one offer in its life, and outlives a connection on this stream.
        const test::SessionClient first(*loop, link->endpoint(2), device.credential, options);
        EXPECT_NE(boundPorts(), "");
    }
    ASSERT_TRUE(host->becomesIdle());

    const auto second = [&] { const test::SessionClient refused(*loop, link->endpoint(), device.credential, options); };
    EXPECT_EQ(test::outcomeOf(second), "capture");
    ASSERT_TRUE(host->becomesIdle());
    EXPECT_EQ(boundPorts(), "");
}

TEST_F(RemotePresenceOnDesktop, TheSelfCheckTellsWhatIsMissing) {
    using enum direct::DirectConnectionCheck::State;
    const auto verdicts = [](const auto& report) {
        return std::vector{report.server, report.udp, report.registration};
    };
    model().setDirectConnectionsEnabled(true);
    EXPECT_EQ(verdicts(selfCheck()), (std::vector{failed, passed, passed})) << "no device yet";
    ASSERT_TRUE(becomesPresent(registerNearby().credential));
    EXPECT_EQ(verdicts(selfCheck()), (std::vector{passed, passed, passed}));
    internet->blockStun();
    EXPECT_EQ(verdicts(selfCheck()), (std::vector{passed, failed, passed}));
}

}  // namespace
}  // namespace wendrel::host

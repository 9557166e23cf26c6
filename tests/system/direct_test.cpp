// The real program, packaged for a connection service, and a client on the far side of two routers.
#include <fstream>
#include <list>

#include "account/account_keychain.h"
#include "base/crypto.h"
#include "base/text.h"
#include "identity/direct_host_identity.h"
#include "platform/linux/secret_service.h"
#include "support/client/flood.h"
#include "support/direct_client/over_link.h"
#include "support/direct_client/test_internet.h"
#include "support/file_server/file_server.h"
#include "system/running_host.h"

namespace wendrel {
namespace {

using test::DirectClient;
using test::waitUntil;
using testing::HasSubstr;

class DirectSystemOnDesktop : public test::RunningHost {
protected:
    void SetUp() override {
        if (!test::TestInternet::available()) GTEST_SKIP() << "This system forbids network namespaces.";
        internet.emplace();
        login = service().signIn();
        keyring->write(account::AccountKeychain::service, "session", asBytes(login.json));
        test::hostDefaults().set("wendrel.directConnections", true);
        remote = test::plantDevice(client);
        host.emplace(std::vector<std::string>{"SSL_CERT_FILE=" + service().authorityFile().string(),
                                              "WENDREL_TRACE_CONNECTION=1"},
                     stage());
        ASSERT_TRUE(waitUntil([&] { return pair().hostPresent; }));
    }

    // The program looks for its bundle beside its own file, so that one must be a copy.
    Path stage() {
        const Path program = test::builtProgram("wendrel-host");
        replaceFile(staged / "share/wendrel/Info.json", service().bundleInfo());
        makePrivateFolder(staged / "bin");
        std::filesystem::copy_file(program, staged / "bin/wendrel-host");
        for (const auto& helper : std::filesystem::directory_iterator(program.parent_path())) {
            if (helper != program) std::filesystem::create_symlink(helper, staged / "bin" / helper.path().filename());
        }
        return staged / "bin/wendrel-host";
    }

    test::StandInService& service() { return internet->service(); }
    test::ServiceSignaling::PairStatus pair() {
        return service().pair(identity::DirectIdentity(remote, identity::DirectIdentity::Role::host).pairID());
    }
    std::string grant(Seconds age = 0s) { return service().grant(login.account, remote.hostID, client.clientID, age); }

    std::unique_ptr<DirectClient> openLink() {
        auto link = std::make_unique<DirectClient>(remote, internet->clientOptions(service().signIn().accessToken));
        link->awaitReady(*loop);
        return link;
    }

    static void expectFilesToCross(test::SessionClient& session) {
        const test::TemporaryFolder folder;
        const std::string theirs(asText(randomBytes(300'000))), ours(asText(randomBytes(300'000)));
        replaceFile(folder / "theirs", theirs);
        test::FileServer server(session, folder.path());
        ASSERT_TRUE(waitUntil([] { return test::mountedDrive().has_value(); }));
        const Path drive = test::mountedDrive().value();

        EXPECT_TRUE(readFile(drive / "theirs") == theirs);
        std::ofstream(drive / "ours") << ours;
        EXPECT_TRUE(waitUntil([&] { return readFile(folder / "ours") == ours; }));
        server.withdraw();
        EXPECT_TRUE(waitUntil([] { return !test::mountedDrive(); }));
    }

    void expectNoSecretInTheOpen(std::vector<std::string> secrets) {
        const Bytes ownerKey =
            identity::DirectHostIdentity::load(remote.hostID, identity::DeviceSecrets(*keyring)).privateKey();
        const auto stored = requireJson<account::AccountLogin>(login.json);
        secrets.insert(secrets.end(), {stored.accessToken, stored.refreshToken, hex(remote.secret),
                                       base64(remote.secret), hex(ownerKey), base64(ownerKey)});
        const std::string trace = host->output();
        stop();
        EXPECT_THAT(trace, HasSubstr("DIRECT_CHECK pipe role=host stream=0\n"));
        EXPECT_THAT(test::plainFilesHolding(remote.hostID.text()), HasSubstr("owner-public.json"));
        for (const std::string& secret : secrets) {
            EXPECT_THAT(trace, testing::Not(HasSubstr(secret)));
            EXPECT_EQ(test::plainFilesHolding(secret), "");
        }
    }

    const std::unique_ptr<platform::KeyStore> keyring = platform::makeSecretServiceKeyStore();
    const test::TemporaryFolder staged;
    const test::ClientIdentity client;
    std::optional<test::TestInternet> internet;
    test::IssuedLogin login;
    identity::DeviceCredential remote;
};

TEST_F(DirectSystemOnDesktop, ASessionRunsBehindTwoRoutersAndOutlivesTheService) {
    const auto link = openLink();
    EXPECT_THAT(link->route(), HasSubstr("flx/"));
    const std::string presented = grant();
    test::SessionOptions options = test::overLink(*link, presented);
    options.hello.videoDiagnostics = true;
    options.onFrame = viewer.emplace().input();
    test::SessionClient session(*loop, link->endpoint(), remote, options);
    session.startMedia();
    EXPECT_EQ(session.info().media.value().udpPort, wire::WendrelPorts::video);

    test::Painter painter({0, 0, 1920, 1080});
    painter.answerKeyPresses();
    ASSERT_TRUE(waitUntil([&] { return viewer->picture() != nullptr; }, 3 * test::patience));
    expectKeyToChangePicture(session, painter);
    expectFilesToCross(session);

    service().stop();
    expectKeyToChangePicture(session, painter);
    service().start();
    EXPECT_TRUE(waitUntil([&] { return service().ownerPresent() && pair().hostPresent && pair().busy == true; },
                          3 * test::patience));
    expectKeyToChangePicture(session, painter);
    EXPECT_EQ(viewer->counts().refused, 0);

    const Bytes& mediaKey = session.info().media.value().key;
    expectNoSecretInTheOpen({presented, base64(mediaKey), hex(mediaKey)});
    EXPECT_TRUE(waitUntil([&] { return link->ending().has_value(); }));
}

TEST_F(DirectSystemOnDesktop, OnlyAGoodGrantLetsARegisteredDeviceIn) {
    const struct {
        const char* why;
        std::optional<std::string> grant;
        const char* outcome;
    } cases[] = {
        {"good", grant(), "accepted"},
        {"missing", {}, "accountVerification"},
        {"expired", grant(61s), "accountVerification"},
        {"another account's", service().grant(Uuid::random(), remote.hostID, client.clientID), "accountVerification"},
        {"another client's", service().grant(login.account, remote.hostID, Uuid::random()), "accountVerification"},
    };
    for (const auto& row : cases) {
        const auto link = openLink();
        for (const wire::RemoteEndpoint& road : {link->endpoint(), test::HostProcess::endpoint}) {
            test::ControlClient control(*loop, road, test::deviceKey(remote));
            EXPECT_EQ(test::outcomeOf([&] { control.authenticate(remote, row.grant); }), row.outcome) << row.why;
        }
    }
}

// A program on this computer floods loopback, where every direct link arrives, with hellos from many of its
// addresses. They count as one address, and the host knows the connection that it opened itself for the link.
TEST_F(DirectSystemOnDesktop, ALocalCrowdKeepsNoDirectLinkOut) {
    constexpr std::size_t addresses = 24;
    const double perSecond = 2'000 / test::buildSlowness;
    std::list<test::Flood> crowd;
    for (std::size_t i = 0; i < addresses; ++i) {
        crowd.emplace_back(test::HostProcess::endpoint, "127.0.0." + std::to_string(2 + i), perSecond / addresses,
                           test::Flood::kept / addresses, test::clientHello());
    }
    const std::string presented = grant();
    for (int round = 0; round < 3; ++round) {
        const auto link = openLink();
        test::ControlClient control(*loop, link->endpoint(), test::deviceKey(remote));
        EXPECT_EQ(test::outcomeOf([&] { control.authenticate(remote, presented); }), "accepted") << "round " << round;
    }
    EXPECT_TRUE(std::ranges::none_of(crowd, &test::Flood::failed));
}

}  // namespace
}  // namespace wendrel

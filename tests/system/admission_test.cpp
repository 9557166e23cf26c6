#include <list>

#include <gmock/gmock.h>

#include "base/text.h"
#include "support/host/host_process.h"

namespace wendrel {
namespace {

using test::HostProcess;
using testing::HasSubstr;

TEST(AdmissionOnDesktop, OtherProgramsFindTheHostAndAreChallenged) {
    if (environmentValue("WENDREL_DESKTOP_NAMESPACES") != "1") GTEST_SKIP() << "needs an Avahi of its own";
    const identity::DeviceCredential device = test::plantDevice();
    HostProcess host;

    const test::BackgroundCommand openssl({"openssl", "s_client", "-quiet", "-connect", "[::1]:49499", "-psk_identity",
                                           test::deviceKey(device).identity, "-psk", hex(device.secret)});
    std::vector<wire::Packet> packets;
    ASSERT_TRUE(
        test::waitUntil([&] { return !(packets = wire::PacketParser().feed(asBytes(openssl.output()))).empty(); }));
    EXPECT_EQ(packets[0].kind, wire::PacketKind::deviceChallenge);
    EXPECT_EQ(decodeJson<identity::DeviceChallenge>(packets[0].payload).value().hostID, device.hostID);

    const test::BackgroundCommand browser(
        {"stdbuf", "-oL", "avahi-browse", "--resolve", "--parsable", "_wendrel._tcp"});
    const std::string expected = ";49499;\"id=" + device.hostID.text() + '"';
    EXPECT_TRUE(test::waitUntil([&] { return browser.output().find(expected) != std::string::npos; }))
        << browser.output();
    EXPECT_EQ(host.quit(), 0);
}

TEST(AdmissionOnDesktop, ADeviceOutlastsARestartWithItsSecretOnlyInTheKeyring) {
    const identity::DeviceCredential device = test::plantDevice();
    const auto loop = std::make_shared<EventLoop>();
    for (int run = 0; run < 2; ++run) {
        HostProcess host({"WENDREL_TRACE_CONNECTION=" + std::to_string(run)});
        test::ControlClient client(*loop, HostProcess::endpoint, test::deviceKey(device));
        client.authenticate(device);
        client.wire()->sendJSON(wire::PacketKind::hello, test::helloFor(wire::HelloMode::preview));
        const wire::DevicePreview preview = client.expectPreview().info;
        EXPECT_EQ(preview.hostID, device.hostID);
        EXPECT_THAT(preview.specifications.system, HasSubstr("Debian"));
        EXPECT_EQ(host.quit(), 0);
        EXPECT_EQ(host.output().starts_with("CONNECTION_CHECK 127.0.0.1 "), run == 1) << host.output();
    }

    EXPECT_EQ(test::runCommand(
                  {"secret-tool", "lookup", "service", "app.wendrel.registered-devices", "account", device.id.text()})
                  .output,
              base64(device.secret));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(environmentValue("HOME"))) {
        if (!entry.is_regular_file()) continue;
        const std::string contents = readFile(entry).value_or("");
        for (const std::string& form :
             {base64(device.secret), hex(device.secret), std::string(asText(device.secret))}) {
            EXPECT_EQ(contents.find(form), std::string::npos) << entry;
        }
    }
}

TEST(AdmissionOnDesktop, SocketsThatNeverBeginTlsKeepNoDeviceOut) {
    const identity::DeviceCredential device = test::plantDevice();
    HostProcess host;
    const auto loop = std::make_shared<EventLoop>();
    std::list<test::ControlClient> refused;
    for (int i = 0; i < 4; ++i) {
        test::ControlClient& client = refused.emplace_back(*loop, HostProcess::endpoint, test::deviceKey(device));
        client.challenge();
        client.wire()->send(wire::PacketKind::hello);
        EXPECT_EQ(client.refusal(), "authentication");
    }
    std::list<test::SilentConnection> silent;
    for (int i = 0; i < 8; ++i) silent.emplace_back(HostProcess::endpoint);

    test::ControlClient client(*loop, HostProcess::endpoint, test::deviceKey(device));
    client.authenticate(device);
    client.wire()->sendJSON(wire::PacketKind::hello, test::helloFor(wire::HelloMode::preview));
    EXPECT_EQ(client.expectPreview().info.hostID, device.hostID);
    EXPECT_TRUE(std::ranges::none_of(silent, &test::SilentConnection::closed)) << "let in beside them";
    EXPECT_TRUE(test::waitUntil([&] { return std::ranges::all_of(silent, &test::SilentConnection::closed); }));
    EXPECT_EQ(host.quit(), 0);
}

}  // namespace
}  // namespace wendrel

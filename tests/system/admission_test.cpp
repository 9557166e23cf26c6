#include "admission/admission.h"

#include <chrono>
#include <list>
#include <thread>

#include <gmock/gmock.h>

#include "base/text.h"
#include "support/client/delaying_relay.h"
#include "support/direct_client/test_internet.h"
#include "support/host/host_process.h"

namespace wendrel {
namespace {

using test::HostProcess;
using testing::HasSubstr;

// Where connections to the host come from: a network namespace of the test's own beyond veth1, or loopback.
struct Origin {
    std::string source;
    std::function<void(const Work&)> onItsNetwork;
    std::string host;
};

const Origin loopback{"127.0.0.1", [](const Work& work) { work(); }, "127.0.0.1"};

Origin fromTheNetwork(const std::string& source) {
    return {source, [](const Work& work) { test::TestInternet::inside("lan", work); },
            environmentValue("WENDREL_DESKTOP_ADDRESS")};
}

void makeNetwork() {
    constexpr const char* layout = R"(
ip netns add lan
ip -n lan link set lo up
ip link set veth1 netns lan
ip -n lan address add 192.168.77.2/24 dev veth1
ip -n lan address add 192.168.77.3/24 dev veth1
ip -n lan link set veth1 up
until ip link show veth0 | grep -q 'state UP'; do sleep 0.02; done
)";
    ASSERT_EQ(test::runCommand({"sh", "-ec", layout}).status, 0);
}

// New TCP connections that never begin TLS, opened at a steady rate from one address by a thread of their own. Each
// stays open until the host hangs up, or until it is among the oldest of many.
class Flood {
public:
    static constexpr std::size_t kept = 2'048;

    Flood(const Origin& origin, double perSecond)
        : thread_([this, origin, perSecond] { origin.onItsNetwork([&] { run(origin, perSecond); }); }) {}
    ~Flood() {
        stopping_ = true;
        thread_.join();
    }

    std::size_t opened() const { return opened_; }
    // It could not connect, and has stopped.
    bool failed() const { return failed_; }

private:
    void run(const Origin& origin, double perSecond) {
        std::deque<test::SilentConnection> open;
        const auto start = std::chrono::steady_clock::now();
        try {
            while (!stopping_) {
                open.emplace_back(wire::RemoteEndpoint{origin.host}, origin.source);
                if (open.size() > kept) open.pop_front();
                ++opened_;
                std::this_thread::sleep_until(start + std::chrono::duration<double>(opened_ / perSecond));
            }
        } catch (const std::exception&) {
            failed_ = true;
        }
    }

    std::atomic<bool> stopping_ = false, failed_ = false;
    std::atomic<std::size_t> opened_ = 0;
    std::thread thread_;
};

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

// The crowd arrives while a device behind a slow link shakes hands, as from a program that opens connections in a
// loop, and may drop only its own connections.
TEST(AdmissionOnDesktop, AFloodFromOneAddressKeepsNoSlowDeviceOut) {
    if (!test::TestInternet::available()) GTEST_SKIP() << "needs a network of its own";
    makeNetwork();
    const identity::DeviceCredential device = test::plantDevice();
    HostProcess host;
    const auto loop = std::make_shared<EventLoop>();
    constexpr Seconds eachWay = 50ms;
    constexpr double perSecond = 1'400;
    constexpr int attempts = 5;

    const struct {
        const char* why;
        Origin device, flood;
    } layouts[] = {
        {"from two addresses of the network", fromTheNetwork("192.168.77.2"), fromTheNetwork("192.168.77.3")},
        {"the device over loopback, as a direct link", loopback, fromTheNetwork("192.168.77.3")},
        {"the flood over loopback", fromTheNetwork("192.168.77.2"), loopback},
    };
    for (const auto& [why, from, flooding] : layouts) {
        std::vector<std::string> outcomes;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            const test::DelayingRelay relay(SocketAddress::parse(from.host, wire::WendrelPorts::control).value(),
                                            SocketAddress::parse(from.source, 0).value(), eachWay, from.onItsNetwork);
            test::ControlClient client(*loop, relay.endpoint(), test::deviceKey(device));
            const Flood flood(flooding, perSecond);
            outcomes.push_back(test::outcomeOf([&] {
                client.authenticate(device);
                client.wire()->sendJSON(wire::PacketKind::hello, test::helloFor(wire::HelloMode::preview));
                EXPECT_EQ(client.expectPreview().info.hostID, device.hostID);
            }));
            EXPECT_FALSE(flood.failed()) << why;
            EXPECT_GT(flood.opened(), admission::Admission::maximumHandshaking) << why << ": the crowd was too small";
        }
        EXPECT_THAT(outcomes, testing::Each(testing::Eq("accepted"))) << why;
    }
    EXPECT_EQ(host.quit(), 0);
}

}  // namespace
}  // namespace wendrel

#include "admission/admission.h"

#include <chrono>
#include <csignal>
#include <list>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "base/text.h"
#include "support/client/delaying_link.h"
#include "support/client/delaying_relay.h"
#include "support/client/flood.h"
#include "support/direct_client/test_internet.h"
#include "support/host/host_process.h"
#include "support/session/session_client.h"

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

constexpr const char* deviceAddress = "192.168.77.2";
// The crowd's addresses of the network follow the device's.
constexpr std::size_t crowdAddresses = 32;
// An IPv6 prefix of the test's network has as many more as there are places in TLS, to hold one each.
constexpr const char* prefixHost = "fd77::1";

std::string crowdAddress(std::size_t index) {
    return "192.168.77." + std::to_string(3 + index);
}

std::string prefixAddress(std::size_t index) {
    return fmt::format("fd77::{:x}", 0x100 + index);
}

void makeNetwork() {
    constexpr const char* layout = R"(
ip netns add lan
ip -n lan link set lo up
ip link set veth1 netns lan
ip address add fd77::1/64 dev veth0 nodad
ip -n lan -batch -
ip -n lan link set veth1 up
until ip link show veth0 | grep -q 'state UP'; do sleep 0.02; done
)";
    std::string addresses = fmt::format("address add {}/24 dev veth1\n", deviceAddress);
    for (std::size_t i = 0; i < crowdAddresses; ++i) {
        addresses += fmt::format("address add {}/24 dev veth1\n", crowdAddress(i));
    }
    for (std::size_t i = 0; i < admission::Admission::maximumHandshaking; ++i) {
        addresses += fmt::format("address add {}/64 dev veth1 nodad\n", prefixAddress(i));
    }
    ASSERT_EQ(test::runCommand({"sh", "-ec", layout}, addresses).status, 0);
}

Origin fromLoopback(std::size_t index) {
    return {"127.0.0." + std::to_string(2 + index), loopback.onItsNetwork, loopback.host};
}

Origin fromTheCrowd(std::size_t index) {
    return fromTheNetwork(crowdAddress(index));
}

// A flood spread evenly over several addresses, as from several machines at once: by default the first of the
// crowd's addresses of the network.
class Crowd {
public:
    Crowd(std::size_t addresses, double perSecond, const Bytes& says = {},
          const std::function<Origin(std::size_t)>& from = fromTheCrowd) {
        for (std::size_t i = 0; i < addresses; ++i) {
            const Origin origin = from(i);
            floods_.emplace_back(wire::RemoteEndpoint{origin.host}, origin.source, perSecond / addresses,
                                 test::Flood::kept / addresses, says, origin.onItsNetwork);
        }
    }

    std::size_t opened() const {
        std::size_t sum = 0;
        for (const test::Flood& flood : floods_) sum += flood.opened();
        return sum;
    }
    bool failed() const { return std::ranges::any_of(floods_, &test::Flood::failed); }

private:
    std::list<test::Flood> floods_;
};

// One silent connection from each of many addresses, opened again as soon as the host hangs up, by a thread of its
// own: so no address ever goes over any bound of its own, and every place that they can have stays taken.
class Holders {
public:
    explicit Holders(std::size_t addresses) : thread_([this, addresses] { run(addresses); }) {}
    ~Holders() {
        stopping_ = true;
        thread_.join();
    }

    std::size_t opened() const { return opened_; }
    bool failed() const { return failed_; }

private:
    void run(std::size_t addresses) {
        test::TestInternet::inside("lan", [&] {
            std::vector<std::optional<test::SilentConnection>> held(addresses);
            try {
                while (!stopping_) {
                    for (std::size_t i = 0; i < addresses; ++i) {
                        if (held[i] && !held[i]->closed()) continue;
                        held[i].emplace(wire::RemoteEndpoint{prefixHost}, prefixAddress(i));
                        ++opened_;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            } catch (const std::exception&) {
                failed_ = true;
            }
        });
    }

    std::atomic<bool> stopping_ = false, failed_ = false;
    std::atomic<std::size_t> opened_ = 0;
    std::thread thread_;
};

// The pool held full by many addresses: one connection from each address of the prefix at first, and then a
// steady trickle from each in turn, by a thread of its own. Each says nothing, or a whole hello that the host answers,
// at once or as late as a device far away would, and stays open until the host hangs up, so that once every place is
// taken each newcomer takes one.
class Trickle {
public:
    // Hellos come from `late` to twice as late, in turn.
    Trickle(double perSecond, Bytes says, Seconds late = 0s)
        : thread_([this, perSecond, says = std::move(says), late] { run(perSecond, says, late); }) {}
    ~Trickle() {
        stopping_ = true;
        thread_.join();
    }

    std::size_t opened() const { return opened_; }
    // Those that the host hung up on before their time was up, to make room for a newcomer.
    std::size_t dropped() const { return dropped_; }
    bool failed() const { return failed_; }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto lookEvery = std::chrono::milliseconds(10);
    struct Open {
        Clock::time_point since;
        test::SilentConnection connection;
        // When it says its bytes, if it has not yet.
        std::optional<Clock::time_point> speaks;
    };

    void run(double perSecond, const Bytes& says, Seconds late) {
        const auto addresses = admission::Admission::maximumHandshaking;
        const auto deadline = std::chrono::duration_cast<Clock::duration>(admission::Admission::handshakeDeadline);
        const auto lateness = std::chrono::duration_cast<Clock::duration>(late);
        test::TestInternet::inside("lan", [&] {
            std::list<Open> open;
            const auto openFrom = [&](std::size_t address) {
                const auto now = Clock::now();
                if (lateness == Clock::duration::zero()) {
                    open.push_back({now, test::SilentConnection({prefixHost}, prefixAddress(address), says), {}});
                } else {
                    const auto speaks = now + lateness + lateness * (address % 8) / 7;
                    open.push_back({now, test::SilentConnection({prefixHost}, prefixAddress(address)), speaks});
                }
                ++opened_;
            };
            // One that the host has hung up on already says nothing.
            const auto speakWhenDue = [&] {
                for (Open& waiting : open) {
                    if (!waiting.speaks || *waiting.speaks > Clock::now()) continue;
                    waiting.speaks.reset();
                    try {
                        if (!waiting.connection.closed()) waiting.connection.say(says);
                    } catch (const std::exception&) {
                    }
                }
            };
            try {
                for (std::size_t i = 0; i < addresses; ++i) openFrom(i);
                const auto start = Clock::now();
                auto looked = start;
                for (std::size_t next = 0; !stopping_; ++next) {
                    std::this_thread::sleep_until(start + std::chrono::duration<double>(next / perSecond));
                    openFrom(next % addresses);
                    if (lateness != Clock::duration::zero()) speakWhenDue();
                    if (Clock::now() - looked < lookEvery) continue;
                    looked = Clock::now();
                    std::erase_if(open, [&](const Open& connection) {
                        if (!connection.connection.closed()) return false;
                        if (looked - connection.since < deadline) ++dropped_;
                        return true;
                    });
                }
            } catch (const std::exception&) {
                failed_ = true;
            }
        });
    }

    std::atomic<bool> stopping_ = false, failed_ = false;
    std::atomic<std::size_t> opened_ = 0, dropped_ = 0;
    std::thread thread_;
};

// A path of 50 ms each way from the origin, or as long as given, such as a device behind a slow link has.
test::DelayingRelay slowLinkFrom(const Origin& from, Seconds delay = 50ms) {
    return {SocketAddress::parse(from.host, wire::WendrelPorts::control).value(),
            SocketAddress::parse(from.source, 0).value(), delay, from.onItsNetwork};
}

// Opens a device's session, media and files connections at once, as a client does.
std::list<test::ControlClient> openThree(EventLoop& loop, const wire::RemoteEndpoint& host,
                                         const identity::DeviceCredential& device) {
    std::list<test::ControlClient> connections;
    for (int i = 0; i < 3; ++i) connections.emplace_back(loop, host, test::deviceKey(device));
    return connections;
}

// Each connection answers its challenge as soon as it has one, as a client's do, and the outcomes are in order.
std::vector<std::string> authenticate(std::list<test::ControlClient>& connections,
                                      const identity::DeviceCredential& device) {
    std::vector<std::string> outcomes;
    for (test::ControlClient& connection : connections) {
        outcomes.push_back(test::outcomeOf([&] { connection.prove(device); }));
    }
    auto outcome = outcomes.begin();
    for (test::ControlClient& connection : connections) {
        if (*outcome == "accepted") {
            *outcome = test::outcomeOf([&] { connection.expect(wire::PacketKind::deviceAuthenticated); });
        }
        ++outcome;
    }
    return outcomes;
}

std::size_t countAccepted(const std::vector<std::string>& outcomes) {
    return std::ranges::count(outcomes, "accepted");
}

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
    constexpr double perSecond = 1'400;
    constexpr int attempts = 5;

    const struct {
        const char* why;
        Origin device, flood;
    } layouts[] = {
        {"from two addresses of the network", fromTheNetwork("192.168.77.2"), fromTheNetwork("192.168.77.3")},
        {"the device over loopback", loopback, fromTheNetwork("192.168.77.3")},
        {"the flood over loopback", fromTheNetwork("192.168.77.2"), loopback},
    };
    for (const auto& [why, from, flooding] : layouts) {
        std::vector<std::string> outcomes;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            const test::DelayingRelay relay = slowLinkFrom(from);
            test::ControlClient client(*loop, relay.endpoint(), test::deviceKey(device));
            const test::Flood flood({flooding.host}, flooding.source, perSecond, test::Flood::kept, {},
                                    flooding.onItsNetwork);
            outcomes.push_back(test::outcomeOf([&] {
                client.authenticate(device);
                client.wire()->sendJSON(wire::PacketKind::hello, test::helloFor(wire::HelloMode::preview));
                EXPECT_EQ(client.expectPreview().info.hostID, device.hostID);
            }));
            EXPECT_FALSE(flood.failed()) << why;
            EXPECT_GT(flood.opened(), admission::Admission::maximumHandshaking) << why << ": the crowd was too small";
        }
        EXPECT_THAT(outcomes, testing::Each(std::string("accepted"))) << why;
    }
    EXPECT_EQ(host.quit(), 0);
}

// Every place in TLS is taken, one by each address of a prefix, and taken again as soon as the host lets go.
TEST(AdmissionOnDesktop, AddressesThatEachHoldAPlaceKeepNoDeviceOut) {
    if (!test::TestInternet::available()) GTEST_SKIP() << "needs a network of its own";
    makeNetwork();
    const identity::DeviceCredential device = test::plantDevice();
    HostProcess host;
    const auto loop = std::make_shared<EventLoop>();
    const Holders holders(admission::Admission::maximumHandshaking);
    ASSERT_TRUE(test::waitUntil([&] { return holders.opened() >= admission::Admission::maximumHandshaking; }));

    constexpr std::size_t attempts = 10;
    std::vector<std::string> outcomes;
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        test::ControlClient client(*loop, HostProcess::endpoint, test::deviceKey(device));
        outcomes.push_back(test::outcomeOf([&] { client.authenticate(device); }));
    }
    EXPECT_THAT(outcomes, testing::Each(std::string("accepted")));
    EXPECT_FALSE(holders.failed());
    EXPECT_TRUE(test::waitUntil([&] {
        return holders.opened() >= admission::Admission::maximumHandshaking + attempts;
    })) << "each attempt should have found every place taken";
    EXPECT_EQ(host.quit(), 0);
}

// A silent crowd far faster than a slow device, from ever more addresses. The device's connections say nothing until
// their hellos have crossed the link, and then shake hands for as long again.
TEST(AdmissionOnDesktop, ASilentCrowdFromManyAddressesKeepsNoConnectionOfASlowDeviceOut) {
    if (!test::TestInternet::available()) GTEST_SKIP() << "needs a network of its own";
    makeNetwork();
    const identity::DeviceCredential device = test::plantDevice();
    HostProcess host;
    const auto loop = std::make_shared<EventLoop>();
    const test::DelayingRelay relay = slowLinkFrom(fromTheNetwork(deviceAddress));
    constexpr double perSecond = 5'000;
    constexpr int rounds = 3;

    for (const std::size_t addresses : {1, 8, 16, 32}) {
        const Crowd crowd(addresses, perSecond);
        ASSERT_TRUE(test::waitUntil([&] { return crowd.opened() > 2 * admission::Admission::maximumHandshaking; }));
        std::vector<std::size_t> admitted;
        for (int round = 0; round < rounds; ++round) {
            std::list<test::ControlClient> connections = openThree(*loop, relay.endpoint(), device);
            admitted.push_back(countAccepted(authenticate(connections, device)));
        }
        EXPECT_THAT(admitted, testing::Each(testing::Eq(3u))) << addresses << " addresses";
        EXPECT_FALSE(crowd.failed()) << addresses << " addresses";
    }
    EXPECT_EQ(host.quit(), 0);
}

// A device far away opens its three connections and answers on each, through a relay that delays its stream only once
// the host has accepted it, or over a link that delays every packet, TCP's own too. Over that the host accepts each
// connection only once the round trip of TCP's handshake is over, and the hello comes with it, so only that round
// trip tells the host how slow the link is. The result is how many got in.
// `opened` runs once the connections are open.
std::size_t admittedFromFarAway(
    EventLoop& loop, const identity::DeviceCredential& device, Seconds delay, bool beneathTcp, bool timestamps,
    const Work& opened = [] {}) {
    if (!beneathTcp) {
        const test::DelayingRelay relay = slowLinkFrom(fromTheNetwork(deviceAddress), delay);
        std::list<test::ControlClient> connections = openThree(loop, relay.endpoint(), device);
        opened();
        return countAccepted(authenticate(connections, device));
    }
    const test::DelayingLink link("far", delay);
    if (!timestamps) {
        EXPECT_EQ(test::runCommand({"ip", "netns", "exec", link.place(), "sysctl", "-qw", "net.ipv4.tcp_timestamps=0"})
                      .status,
                  0);
    }
    std::list<test::ControlClient> connections;
    test::TestInternet::inside(link.place(),
                               [&] { connections = openThree(loop, {test::DelayingLink::near}, device); });
    return countAccepted(authenticate(connections, device));
}

// The kernel of the host's network answers every new connection with a cookie, as it does once a flood of SYNs has
// filled its queue, for as long as this lives. It then learns a connection's round trip from TCP's handshake only from
// the timestamps that the peer sends.
class SynCookies {
public:
    SynCookies() : before_(test::runCommand({"sysctl", "-n", setting}).output) { set("2"); }
    ~SynCookies() { set(before_.substr(0, before_.find('\n'))); }
    SynCookies(const SynCookies&) = delete;
    SynCookies& operator=(const SynCookies&) = delete;

private:
    static constexpr const char* setting = "net.ipv4.tcp_syncookies";

    static void set(const std::string& value) {
        EXPECT_EQ(test::runCommand({"sysctl", "-qw", std::string(setting) + "=" + value}).status, 0);
    }

    std::string before_;
};

// A crowd far faster than a device far away, from few addresses: silence, or hellos from the network that stall once
// the host has answered, or a program on this computer that uses many loopback addresses. The device's connections say
// their hellos once these have crossed the link, and finish TLS a round trip later, after the crowd has taken every
// other place again. A host that falls behind, as an instrumented one does beside a faster crowd, finds a device's
// hello through the relay already waiting when it accepts the connection, and only the kernel tells how long after the
// connection that came. Where the kernel answers with cookies and the device sends no timestamps, the round trip of
// TCP's handshake is not measured at all, and only the answer to the host's first flight tells how slow the link is.
TEST(AdmissionOnDesktop, ACrowdFromFewAddressesKeepsNoConnectionOfADeviceFarAwayOut) {
    if (!test::TestInternet::available()) GTEST_SKIP() << "needs a network of its own";
    makeNetwork();
    const identity::DeviceCredential device = test::plantDevice();
    HostProcess host;
    const auto loop = std::make_shared<EventLoop>();
    constexpr std::size_t addresses = 24;
    constexpr int rounds = 3;

    const Bytes hello = test::clientHello();
    const struct {
        const char* why;
        Seconds delay;
        double fullRate;
        Bytes says;
        std::function<Origin(std::size_t)> from;
        bool beneathTcp = false;
        bool cookies = false;
        // How long the host stands still as the device connects.
        Seconds hostBehind = 0s;
    } crowds[] = {
        {"hellos from the network", 100ms, 1'000, hello, fromTheCrowd},
        {"more of them", 100ms, 2'000, hello, fromTheCrowd},
        {"silence from the network, while the hello of a device yet farther away crosses its link",
         200ms,
         2'000,
         {},
         fromTheCrowd},
        {"hellos from loopback", 50ms, 2'000, hello, fromLoopback},
        {"silence from loopback", 50ms, 5'000, {}, fromLoopback},
        {"hellos from the network, beside a device whose link delays TCP too", 100ms, 5'000, hello, fromTheCrowd, true},
        {"and one yet farther away", 200ms, 2'000, hello, fromTheCrowd, true},
        {"silence beside it", 200ms, 5'000, {}, fromTheCrowd, true},
        {"hellos from the network, while the kernel answers with cookies a device that sends no timestamps", 100ms,
         2'000, hello, fromTheCrowd, true, true},
        {"and one yet farther away", 200ms, 2'000, hello, fromTheCrowd, true, true},
        {"hellos from the network, while the host falls behind a device beyond the relay", 100ms, 2'000, hello,
         fromTheCrowd, false, false, 300ms},
        {"and one yet farther away", 200ms, 2'000, hello, fromTheCrowd, false, false, 500ms},
    };
    for (const auto& [why, delay, fullRate, says, from, beneathTcp, cookies, hostBehind] : crowds) {
        std::optional<SynCookies> answeringWithCookies;
        if (cookies) answeringWithCookies.emplace();
        const double perSecond = fullRate / test::buildSlowness;
        const Crowd crowd(addresses, perSecond, says, from);
        ASSERT_TRUE(test::waitUntil([&] { return crowd.opened() > 2 * admission::Admission::maximumHandshaking; }));
        std::vector<std::size_t> admitted;
        for (int round = 0; round < rounds; ++round) {
            if (hostBehind == 0s) {
                admitted.push_back(admittedFromFarAway(*loop, device, delay, beneathTcp, !cookies));
                continue;
            }
            host.process().signal(SIGSTOP);
            admitted.push_back(admittedFromFarAway(*loop, device, delay, beneathTcp, !cookies, [&] {
                test::runFor(*loop, hostBehind);
                host.process().signal(SIGCONT);
            }));
        }
        EXPECT_THAT(admitted, testing::Each(testing::Eq(3u))) << why << " at " << perSecond << " a second";
        EXPECT_FALSE(crowd.failed()) << why;
    }
    EXPECT_EQ(host.quit(), 0);
}

// Two devices behind one address, such as a home's, open their connections a moment apart. The second is turned
// away from the session, but must not take it from the first.
TEST(AdmissionOnDesktop, TwoDevicesBehindOneAddressEachGetTheirConnectionsIn) {
    if (!test::TestInternet::available()) GTEST_SKIP() << "needs a network of its own";
    makeNetwork();
    const identity::DeviceCredential first = test::plantDevice(), second = test::plantDevice();
    HostProcess host;
    const auto loop = std::make_shared<EventLoop>();
    const test::DelayingRelay relay = slowLinkFrom(fromTheNetwork(deviceAddress));

    for (int round = 0; round < 3; ++round) {
        std::list<test::ControlClient> firsts = openThree(*loop, relay.endpoint(), first);
        test::runFor(*loop, 100ms);
        std::list<test::ControlClient> seconds = openThree(*loop, relay.endpoint(), second);
        const std::vector<std::string> firstOutcomes = authenticate(firsts, first);
        EXPECT_EQ(countAccepted(authenticate(seconds, second)), 3u) << "round " << round;
        ASSERT_EQ(countAccepted(firstOutcomes), 3u) << "round " << round;

        firsts.front().wire()->sendJSON(wire::PacketKind::hello, test::sessionHello());
        EXPECT_EQ(test::outcomeOf([&] { firsts.front().expect(wire::PacketKind::hello); }), "accepted");
        seconds.front().wire()->sendJSON(wire::PacketKind::hello, test::sessionHello());
        EXPECT_EQ(seconds.front().refusal(), "busy");
    }
    EXPECT_EQ(host.quit(), 0);
}

// Every place in TLS is taken by a crowd of many addresses, which holds them with a trickle of newcomers, or with a
// stream of them whose hellos come late, to seem as far away as a device may be, beside a few addresses of its own
// that flood up to their bound. A few devices behind one address, of the network or of this computer, open all their
// connections at the same moment through slow links, and must not take one another's places.
TEST(AdmissionOnDesktop, AFewDevicesBehindOneAddressGetAllTheirConnectionsInWhileACrowdHoldsThePool) {
    if (!test::TestInternet::available()) GTEST_SKIP() << "needs a network of its own";
    makeNetwork();
    std::vector<identity::DeviceCredential> devices;
    for (std::size_t i = 0; i < admission::Admission::devicesAtOnce; ++i) devices.push_back(test::plantDevice());
    HostProcess host;
    const auto loop = std::make_shared<EventLoop>();
    constexpr int rounds = 3;
    constexpr double trickle = 30;

    const struct {
        const char* why;
        Origin from;
        std::size_t devices;
    } layouts[] = {
        {"two devices behind one address", fromTheNetwork(deviceAddress), 2},
        {"four devices behind one address", fromTheNetwork(deviceAddress), admission::Admission::devicesAtOnce},
        {"two devices over loopback", loopback, 2},
    };
    const Bytes hello = test::clientHello();
    const struct {
        const char* why;
        Bytes says;
        double perSecond = trickle;
        Seconds late = 0s;
        // Whole hellos a second from two addresses of its own.
        double atTheirBound = 0;
    } crowds[] = {
        {"a silent crowd", {}},
        {"a crowd of whole hellos", hello},
        {"a crowd whose hellos come 100 to 200 ms late, beside two addresses at their bound", hello, 700, 100ms, 300},
    };
    for (const auto& [crowdKind, says, perSecond, late, atTheirBound] : crowds) {
        // An instrumented host gets a share of a faster crowd, as of the flood.
        const Trickle crowd(std::max(trickle, perSecond / test::buildSlowness), says, late);
        std::optional<Crowd> flood;
        if (atTheirBound > 0) flood.emplace(2, atTheirBound / test::buildSlowness, hello);
        ASSERT_TRUE(test::waitUntil([&] { return crowd.opened() > admission::Admission::maximumHandshaking + 10; }));
        const std::size_t droppedBefore = crowd.dropped();
        for (const auto& [why, from, count] : layouts) {
            const test::DelayingRelay relay = slowLinkFrom(from);
            std::vector<std::size_t> admitted;
            for (int round = 0; round < rounds; ++round) {
                std::vector<std::list<test::ControlClient>> connections;
                for (std::size_t i = 0; i < count; ++i)
                    connections.push_back(openThree(*loop, relay.endpoint(), devices[i]));
                std::size_t accepted = 0;
                for (std::size_t i = 0; i < count; ++i)
                    accepted += countAccepted(authenticate(connections[i], devices[i]));
                admitted.push_back(accepted);
            }
            EXPECT_THAT(admitted, testing::Each(testing::Eq(count * admission::Admission::connectionsAtOnce)))
                << why << " beside " << crowdKind;
        }
        EXPECT_FALSE(crowd.failed()) << crowdKind;
        EXPECT_FALSE(flood && flood->failed()) << crowdKind;
        EXPECT_GT(crowd.dropped(), droppedBefore) << crowdKind << ": the pool was not full";
    }
    EXPECT_EQ(host.quit(), 0);
}

}  // namespace
}  // namespace wendrel

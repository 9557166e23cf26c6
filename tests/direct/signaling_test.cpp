// The rules and the timing of the two kinds of signaling socket, with the test playing the service.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include "base/crypto.h"
#include "base/json.h"
#include "direct/direct_connection.h"
#include "direct/direct_host_signal.h"
#include "direct/direct_session_registry.h"
#include "direct/direct_signal.h"
#include "direct/fakes.h"
#include "support/direct_client/account_rig.h"
#include "support/direct_client/fixed_network.h"
#include "support/manual_queue.h"

namespace wendrel::direct {
namespace {

using identity::DirectIdentity;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using wire::ConnectionProblem;

// Both identities come from this one credential, so they share a pair ID and each can open what
// the other seals.
const identity::DeviceCredential credential{Uuid::random(), Uuid::random(), Bytes(32, 1)};
const DirectIdentity host(credential, DirectIdentity::Role::host), client(credential, DirectIdentity::Role::client);
const Url endpoint = *Url::parse("https://service.invalid:8443/ignored");
const std::string authenticated = R"({"type":"authenticated"})";
// Compared with the sent text as a whole, so the order of the keys and the lack of spaces count.
const std::string busy = R"({"busy":true,"type":"status"})", idle = R"({"busy":false,"type":"status"})";

// An epoch is 64 characters, here all the same: `peer('a')` announces 64 times `a`.
std::string peer(char digit) {
    return fmt::format(R"({{"type":"peer","epoch":"{}"}})", std::string(64, digit));
}

// The test plays the far end, so the client seals unless told otherwise. Epoch and sequence go
// into the seal as well as the envelope, and have to agree. Passing `host` as the sealer gives a
// message that the socket under test could have sent itself.
std::string signal(char digit, int sequence, std::string_view text, const DirectIdentity& sealer = client) {
    const std::string epoch(64, digit);
    return fmt::format(R"({{"type":"signal","epoch":"{}","sequence":{},"payload":"{}"}})", epoch, sequence,
                       base64(sealer.sealSignal(asBytes(text), epoch, sequence)));
}

// All fields are optional so that one type can read every kind of message the sockets send.
struct Sent {
    std::optional<std::string> requestID, epoch;
    std::optional<int> sequence;
    WENDREL_FIELDS(requestID, epoch, sequence)
};

struct Signaling : testing::Test {
    Signaling() { network.list = {{"eth0", platform::InterfaceKind::ethernet, "192.0.2.1"}}; }

    // Initialises `services`, so everything it uses has to be declared above that member. The
    // launch comes first because it creates the session that is dereferenced here.
    DirectServices makeServices() {
        rig.launch();
        return {queue, *rig.session, *rig.http, sockets, registry, {agents, network, "", 0, [this] { return queue; }}};
    }

    // Speaks on the newest socket and then lets the queue settle, so the effects can be checked on
    // return.
    void serviceSays(const std::string& text) {
        sockets.last().receive(text);
        queue->settle();
    }
    // Empties the list, so the next call shows only what was sent since. lastSent() leaves it
    // alone, but needs at least one message in it and must therefore be called before this.
    std::vector<std::string> takeSent() { return std::exchange(sockets.last().sent, {}); }
    Sent lastSent() { return requireJson<Sent>(sockets.last().sent.back()); }

    // Breaks the newest socket and counts the whole seconds until another is made. Stops at 1,000
    // if none is, which no expected wait comes near.
    int secondsUntilReopened() {
        const std::size_t before = sockets.made.size();
        int waited = 0;
        sockets.last().fail();
        for (; sockets.made.size() == before && waited < 1'000; ++waited) queue->advance(1s);
        return waited;
    }
    // Each wait starts with the failure of the socket that the previous one opened, so the series
    // shows how the delay grows.
    std::vector<int> waits(int count) {
        std::vector<int> seconds(count);
        std::ranges::generate(seconds, [&] { return secondsUntilReopened(); });
        return seconds;
    }
    // `results` is in order of completion, which need not be the order of the calls.
    std::function<void(bool)> record() {
        return [this](bool result) { results.push_back(result); };
    }

    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    test::StandInService service{{.accountsRequired = false}};
    test::AccountRig rig{queue, service};
    test::FakeWebSockets sockets;
    test::FakeIceAgents agents;
    test::FixedNetwork network;
    DirectSessionRegistry registry;
    DirectServices services = makeServices();
    std::vector<bool> results;
};

TEST_F(Signaling, GoesOnlyToThePlainAddressOfTheAccountService) {
    const auto configured = [&](const std::string& info) {
        replaceFile(rig.resources / "Info.json", info);
        return DirectConfiguration::endpoint(rig.bundle(), {.accountService = "https://a.invalid/"}).has_value();
    };
    // Another port on the account service's host is accepted. The next three fail for another
    // host, for plain HTTP and for the missing account mode.
    EXPECT_TRUE(configured(R"({"WendrelAccountMode":"apple","WendrelDirectSignalURL":"https://a.invalid:1/"})"));
    EXPECT_FALSE(configured(R"({"WendrelAccountMode":"apple","WendrelDirectSignalURL":"https://b.invalid/"})"));
    EXPECT_FALSE(configured(R"({"WendrelAccountMode":"apple","WendrelDirectSignalURL":"http://a.invalid/"})"));
    EXPECT_FALSE(configured(R"({"WendrelDirectSignalURL":"https://a.invalid/"})"));

    for (const char* address : {"http://a/", "https://user@a/", "https://a/?q", "https://a/#f"}) {
        EXPECT_THROW(DirectSignal(services, *Url::parse(address), host, {}), UrlError) << address;
    }
    DirectSignal(services, endpoint, host, {}).start();
    // Scheme and path are replaced while host and port stay: `https` becomes `wss`, and `/ignored`
    // is gone.
    EXPECT_EQ(sockets.last().request.url.text(), "wss://service.invalid:8443/v1/pair/" + host.pairID() + "/host");
}

TEST_F(Signaling, APairSocketEndsAtTheFirstMessageOutOfPlace) {
    // The last message of each row is the one out of place, and those before it are needed to get
    // there. Numbering starts at 1 after `peer`, so a first signal with 2 is a gap. The reflected
    // one has the right epoch and number, and only the sealing role gives it away.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"no JSON", {"{"}},
        {"unknown type", {R"({"type":"status"})"}},
        {"no nonce", {R"({"type":"challenge"})"}},
        {"upper-case epoch", {peer('A')}},
        {"before any epoch", {signal('a', 1, "x")}},
        {"another epoch", {peer('a'), signal('b', 1, "x")}},
        {"a gap", {peer('a'), signal('a', 2, "x")}},
        {"a repeat", {peer('a'), signal('a', 1, "x"), signal('a', 1, "x")}},
        {"our own, reflected", {peer('a'), signal('a', 1, "x", host)}},
        {"too long", {peer('a'), signal('a', 1, std::string(4'097, 'x'))}},
        {"no UTF-8", {peer('a'), signal('a', 1, "\xff")}},
    };
    for (const auto& [why, messages] : cases) {
        std::vector<ConnectionProblem> problems;
        DirectSignal pair(services, endpoint, host, {});
        pair.onFailure = [&](ConnectionProblem problem) { problems.push_back(problem); };
        pair.start();
        for (const std::string& message : messages) {
            // Checked before every message, so the socket must not have ended at one of the
            // preparing messages.
            EXPECT_THAT(problems, IsEmpty()) << why;
            serviceSays(message);
        }
        EXPECT_THAT(problems, ElementsAre(ConnectionProblem::serviceUnavailable)) << why;
    }
}

TEST_F(Signaling, EachEpochNumbersItsSixteenDescriptionsAfresh) {
    DirectSignal pair(services, endpoint, host, {});
    std::string received;
    pair.onDescription = [&](const std::string& text) { received += text; };
    pair.start();
    // There is no epoch to seal this under, so it must not be sent. The count of 16 in the first
    // round would show it.
    pair.sendDescription("before any epoch");
    for (const char digit : {'a', 'b'}) {
        serviceSays(peer(digit));
        serviceSays(signal(digit, 1, "1"));
        serviceSays(signal(digit, 2, "2"));
        // One more than an epoch allows. The seventeenth is dropped, and the next epoch starts
        // again at 1 with room for sixteen.
        for (int i = 0; i < 17; ++i) pair.sendDescription("text");
        EXPECT_EQ(lastSent().sequence, 16);
        EXPECT_THAT(takeSent(), SizeIs(16));
    }
    EXPECT_EQ(received, "1212");
}

struct PairPresence : Signaling {
    // The second start() must have no effect: the tests expect a single socket from here.
    PairPresence() {
        connection.onReady = [this](const auto&) { ++readies; };
        connection.start();
        connection.start();
    }

    // Takes an epoch from its announcement to a link that is up. The agent has to exist after
    // `peer`, since the connection is reported through it.
    test::FakeIceAgents::State& link(char digit) {
        serviceSays(peer(digit));
        agents.last().events.onConnected();
        queue->settle();
        return agents.last();
    }

    int readies = 0;
    DirectConnection connection{services, host, endpoint, 1};
};

TEST_F(PairPresence, ComesBackMoreAndMoreSlowlyUntilItHasHeld) {
    EXPECT_THAT(sockets.made, SizeIs(1));
    // The delay doubles from 2 seconds and is capped at 300, where another doubling would give
    // 512.
    EXPECT_THAT(waits(10), ElementsAre(2, 4, 8, 16, 32, 64, 128, 256, 300, 300));

    serviceSays(authenticated);
    const Uptime opened = sockets.last().openedAt;
    queue->advance(SignalingSocket::resourceTimeout + 10s);
    // The socket is given up when its time is over and replaced 2 seconds later. The delay is back
    // at its start because this socket had been authenticated.
    EXPECT_EQ(sockets.last().openedAt - opened, SignalingSocket::resourceTimeout + 2s);

    queue->advance(SignalingSocket::pingInterval);
    sockets.last().answerPings(false);
    EXPECT_TRUE(sockets.last().closeCode);
    // Would otherwise have to wait out the delay. A recovery opens the next socket at once.
    connection.recoverPresence();
    EXPECT_FALSE(sockets.last().closeCode) << "opened without waiting";
}

TEST_F(PairPresence, RecoveryReplacesOnlyASocketThatDoesNotAnswer) {
    serviceSays(authenticated);
    for (const bool answers : {true, false}) {
        connection.recoverPresence();
        sockets.last().answerPings(answers);
        EXPECT_THAT(sockets.made, SizeIs(answers ? 1 : 2));
    }

    // The socket is a replacement that is not authenticated yet, so this check fails. The second
    // one gets its answer, and the third is still waiting when stop() ends it with false.
    connection.checkConnection(record());
    serviceSays(authenticated);
    connection.checkConnection(record());
    sockets.last().answerPings(true);
    connection.checkConnection(record());
    connection.stop();
    queue->settle();
    EXPECT_THAT(results, ElementsAre(false, true, false));
}

TEST_F(PairPresence, ALinkThatIsUpNeedsNoSocket) {
    serviceSays(authenticated);
    serviceSays(peer('a'));
    // The link of epoch `a` was announced but never connected. It still needs the socket for its
    // descriptions, so it is given up together with it.
    secondsUntilReopened();
    EXPECT_TRUE(agents.last().destroyed) << "one that is still being built does";

    auto& agent = link('b');
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(takeSent().back(), busy);
    EXPECT_EQ(secondsUntilReopened(), 2);
    serviceSays(authenticated);
    // A new socket knows nothing of the link, so its state is sent again as soon as the service
    // has authenticated the host.
    EXPECT_THAT(takeSent(), ElementsAre(busy));

    // Ends the socket for good while the link lives on: neither a recovery nor ten seconds of
    // waiting may open another. Only stop() takes the link down.
    connection.finishPresence();
    connection.recoverPresence();
    queue->advance(10s);
    EXPECT_TRUE(sockets.last().closeCode);
    EXPECT_FALSE(agent.destroyed);
    connection.stop();
    EXPECT_TRUE(agent.destroyed);
}

TEST_F(PairPresence, NeverUsesTheKeysOfAnEpochTwice) {
    link('a').events.onFailed();
    queue->settle();
    EXPECT_EQ(takeSent().back(), idle);
    // The epoch has been used, so announcing it again must not build a second agent.
    serviceSays(peer('a'));
    EXPECT_THAT(agents.made, SizeIs(1));

    auto& current = link('b');
    // Old messages are ignored while a newer link is up, but a new epoch replaces that link.
    serviceSays(peer('a'));
    serviceSays(signal('a', 1, "replayed"));
    EXPECT_FALSE(current.destroyed);
    link('c');
    EXPECT_TRUE(current.destroyed);

    // A second connection for the same pair also refuses epoch `b`: the count stays at 3, for `a`,
    // `b` and `c`. The used epochs must therefore be remembered outside the connection object.
    DirectConnection rebuilt(services, host, endpoint, 1);
    rebuilt.start();
    serviceSays(peer('b'));
    EXPECT_THAT(agents.made, SizeIs(3));
}

struct OwnerPresence : Signaling {
    void publish(std::size_t count = 1) {
        owner.publish(std::vector(count, identity::DirectPairPublicKeys(credential)), false, {}, record());
        queue->settle();
    }
    // Replies to a particular request by repeating the ID that was sent with it.
    void answer(const char* type, const std::string& request) {
        serviceSays(fmt::format(R"({{"type":"{}","requestID":"{}"}})", type, *requireJson<Sent>(request).requestID));
    }

    DirectHostSignal owner{services, identity::DirectHostIdentity(Bytes(32, 2)), endpoint, credential.hostID};
};

TEST_F(OwnerPresence, CompletesEveryPublishOnce) {
    // A publish takes 1 to 64 pairs, so 0 and 65 are refused. The third has a valid size, but the
    // owner was never started, so it runs into the timeout.
    publish(0);
    publish(65);
    publish();
    queue->advance(DirectHostSignal::publishTimeout);
    EXPECT_THAT(std::exchange(results, {}), ElementsAre(false, false, false));

    owner.start();
    // A revocation is not kept until the service is ready. Publishes are, which is why just two
    // requests appear after the authentication.
    owner.revoke("dropped", false);
    publish(64);
    publish();
    EXPECT_THAT(takeSent(), IsEmpty());
    serviceSays(authenticated);
    const std::vector<std::string> requests = takeSent();
    ASSERT_THAT(requests, SizeIs(2));
    answer("stored", requests[0]);
    answer("rejected", requests[1]);
    EXPECT_THAT(std::exchange(results, {}), ElementsAre(true, false));

    for (int i = 0; i < 17; ++i) publish();
    // Sixteen publishes may wait for an answer, so the seventeenth fails at once.
    EXPECT_THAT(results, SizeIs(1));
    // This request was answered above. A second answer breaks the protocol, and closing the socket
    // fails the sixteen that were waiting: 17 results with the one before.
    answer("stored", requests[0]);
    EXPECT_EQ(sockets.last().closeCode, platform::CloseCode::goingAway) << "an answer that nobody waits for";
    EXPECT_EQ(results, std::vector(17, false));
}

TEST_F(OwnerPresence, ComesBackMoreAndMoreSlowlyUntilItIsReadyOrStopped) {
    int readies = 0;
    owner.onReady = [&] { ++readies; };
    owner.start();
    // The owner's delay stops growing at 256, unlike that of a pair, which goes on to 300.
    EXPECT_THAT(waits(9), ElementsAre(2, 4, 8, 16, 32, 64, 128, 256, 256));
    serviceSays(authenticated);
    EXPECT_EQ(secondsUntilReopened(), 2);
    serviceSays(authenticated);
    EXPECT_EQ(readies, 2);

    owner.recoverPresence();
    sockets.last().answerPings(false);
    EXPECT_FALSE(sockets.last().closeCode) << "replaced without waiting";

    publish();
    owner.stop();
    // After stop(), neither a recovery nor time opens a socket: the newest is still the one that
    // was closed normally. The publish that was waiting is completed with false.
    owner.recoverPresence();
    queue->advance(1h);
    EXPECT_EQ(sockets.last().closeCode, platform::CloseCode::normal);
    EXPECT_THAT(results, ElementsAre(false));
}

TEST_F(OwnerPresence, ACheckOpensTheSocketAndWaitsSixSeconds) {
    // The owner has not been started, so the check opens the socket itself. Its six seconds run on
    // through the failure and the new socket: nothing after 5 seconds, false after 6. `timely`
    // began 5 seconds later and still has time for its answer.
    const Handle late = owner.checkConnection(record());
    sockets.last().fail();
    queue->advance(5s);
    EXPECT_THAT(results, IsEmpty());
    const Handle timely = owner.checkConnection(record());
    Handle withdrawn = owner.checkConnection(record());
    queue->advance(1s);
    serviceSays(authenticated);
    sockets.last().answerPings(true);
    // The ping has been answered, yet a withdrawn check reports neither that nor a timeout.
    withdrawn.reset();
    queue->advance(10s);
    EXPECT_THAT(results, ElementsAre(false, true));
}

}  // namespace
}  // namespace wendrel::direct

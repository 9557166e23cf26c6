/*
 * Runs an Admission on loopback against test clients, from TLS with a pre-shared key through
 * challenge and proof to the hello, and checks who gets in, who is refused and what is left in the
 * file and the key store. The fixture owns a manual queue, shared by host and clients, so
 * deadlines pass only when a test advances it. It also owns whatever has to survive a restart. Two
 * plain tests call `giveWay` directly, with made-up waiting times, to settle which unfinished
 * handshake loses its place to a newcomer.
 */
#include "admission/admission.h"

#include <gmock/gmock.h>

#include "support/client/control_client.h"
#include "support/client/delaying_relay.h"
#include "support/commands.h"
#include "support/manual_queue.h"
#include "support/memory_key_store.h"
#include "support/temporary_folder.h"

namespace wendrel::admission {
namespace {

namespace DeviceAuthentication = identity::DeviceAuthentication;
using DeviceAuthentication::Step;
using identity::DeviceCredential;
using test::ControlClient;
using test::outcomeOf;
using testing::ElementsAre;
using testing::HasSubstr;
using wire::PacketKind;

// Everything but `admission` outlives a restart, so a test can bring the host back on the same
// file, keys and host ID. The host's callbacks capture `this` and write into the vectors below.
class AdmissionTest : public testing::Test {
protected:
    AdmissionTest() { restart(); }
    ~AdmissionTest() override {
        // The host goes first and the queue settles after it, while the members that the callbacks
        // write to still exist.
        admission.reset();
        queue->settle();
    }

    void restart() {
        // `emplace` destroys the running host before it makes the next one, which gets the same
        // file and key store. If it throws, the optional stays empty.
        admission.emplace(queue, queue, hostID,
                          DeviceAuthority(file, DeviceKeys::in(identity::DeviceSecrets(keyStore))));
        // The callbacks are set before `start`, so that what goes wrong there is recorded: one
        // test reads `errors` straight after a restart.
        admission->onError = [this](const std::string& text) { errors.push_back(text); };
        admission->onRevoked = [this](const Uuid& id) { revoked.push_back(id); };
        admission->onHello = [this](const auto& connection, const wire::ClientHello& hello) {
            // A preview stays under the connection's deadline, while other modes are kept open.
            // The test of timeouts relies on the difference.
            if (hello.mode != wire::HelloMode::preview) connection->keepOpen();
            connection->onPacket = [this](const wire::Packet& packet) { delivered.push_back(packet.kind); };
            // This answer tells `enter` that the hello was accepted.
            connection->wire()->send(PacketKind::previewEnd);
        };
        // Port 0 lets the system pick a free one, so the port can change with each restart and
        // clients must be made after it.
        host.port = admission->start(0);
    }

    // Replaces a registration that is still open, whose key then stops working. `value` throws if
    // none is open.
    wire::PreSharedKey invite() {
        admission->beginRegistration();
        const Registration open = admission->registration()().value();
        return test::enrollmentKey(open.code, open.password);
    }

    // Goes through both steps, enrolling for a credential and confirming with it, and then drops
    // the connection. The default identity is new for each call, so two calls leave two devices;
    // the same identity passed twice replaces the first.
    DeviceCredential registerWith(const wire::PreSharedKey& key, const test::ClientIdentity& client = {}) {
        ControlClient connection(*queue, host, key);
        DeviceCredential credential = connection.enroll(client);
        connection.confirm(credential);
        return credential;
    }

    std::string tryToRegister(const wire::PreSharedKey& key) {
        return outcomeOf([&] { registerWith(key); });
    }

    // Stops once authenticated, without a hello, and drops the connection. The result is
    // "accepted", or the reason that the host gave, or "closed" if it ended the connection without
    // one, as when TLS itself fails.
    std::string tryToEnter(const DeviceCredential& credential) {
        return outcomeOf([&] { ControlClient(*queue, host, test::deviceKey(credential)).authenticate(credential); });
    }

    // The caller keeps the connection open by holding the pointer. On return the host has handled
    // the hello, since `previewEnd` is sent from `onHello`.
    std::unique_ptr<ControlClient> enter(const DeviceCredential& credential, wire::HelloMode mode) {
        auto client = std::make_unique<ControlClient>(*queue, host, test::deviceKey(credential));
        client->authenticate(credential);
        client->wire()->sendJSON(PacketKind::hello, test::helloFor(mode));
        client->expect(PacketKind::previewEnd);
        return client;
    }

    // The reference belongs to the present host and must not be kept over a restart.
    const std::vector<TrustedDevice>& devices() const { return admission->devices()(); }

    // A folder in its place makes every save fail, even for root.
    Handle blockTheFile() {
        // This throws if there is no file yet, so a device must have been registered before.
        std::filesystem::rename(file, folder / "aside");
        std::filesystem::create_directory(file);
        // The folder has to go before the file can take its name back. The handle uses the
        // fixture's paths, so it must not outlive the fixture.
        return Handle([this] {
            std::filesystem::remove(file);
            std::filesystem::rename(folder / "aside", file);
        });
    }

    // Its time moves only with `advance`, so a test can wait out a whole deadline at once.
    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    test::TemporaryFolder folder;
    // Made from `folder`, which therefore has to be declared above it.
    Path file = DeviceAuthority::standardFile(folder.path());
    test::MemoryKeyStore keyStore;
    Uuid hostID = Uuid::random();
    // `restart` fills in the port.
    wire::RemoteEndpoint host{"127.0.0.1"};
    std::vector<std::string> errors;
    std::vector<Uuid> revoked;
    std::vector<PacketKind> delivered;
    // Declared last, so that it would be destroyed before all that it refers to, and optional, so
    // that it can be remade in place.
    std::optional<Admission> admission;
};

TEST_F(AdmissionTest, ADeviceRegistersOnceAndComesBack) {
    const wire::PreSharedKey key = invite();
    // Both parts have room for 96 bits: 24 hexadecimal digits of 4 bits each, and 16 characters of
    // a 64-letter alphabet, 6 bits each.
    EXPECT_THAT(admission->registration()()->code, testing::MatchesRegex("[0-9A-F]{24}"));
    EXPECT_THAT(admission->registration()()->password, testing::MatchesRegex("[-_0-9A-Za-z]{16}"));

    ControlClient first(*queue, host, key);
    const DeviceCredential credential = first.enroll({.name = "Old name"});
    EXPECT_EQ(credential.hostID, hostID);
    // Enrolling only hands out the credential; neither the key nor the device is stored until the
    // client confirms. Meanwhile the registration is taken, so a second client with the same key
    // hears "busy".
    EXPECT_TRUE(keyStore.items.empty() && devices().empty());
    EXPECT_EQ(tryToRegister(key), "busy");
    first.confirm(credential);
    // Confirming closes the registration, which makes a code good for one device.
    EXPECT_FALSE(admission->registration()());

    // From here on, only what was saved can let the device back in.
    restart();
    ControlClient back(*queue, host, test::deviceKey(credential));
    // Written out instead of calling `authenticate`, in order to send a name. The stored name
    // follows it, while the model, which this message does not carry, stays as enrolled.
    const Bytes proof =
        DeviceAuthentication::proof(Step::authenticate, credential.secret, back.challenge(), credential.id);
    back.wire()->sendJSON(PacketKind::deviceAuthenticate,
                          identity::DeviceAuthenticate{credential.id, proof, "New name"});
    back.expect(PacketKind::deviceAuthenticated);
    ASSERT_EQ(devices().size(), 1u);
    EXPECT_EQ(devices()[0].name, "New name");
    EXPECT_EQ(devices()[0].model, "iPad Pro");
}

TEST_F(AdmissionTest, OnlyTheRightProofOnTheRightConnectionCounts) {
    const DeviceCredential own = registerWith(invite());
    const DeviceCredential other = registerWith(invite());
    const wire::PreSharedKey enrollment = invite();
    // The client is a temporary, so this challenge belongs to a connection that is already gone.
    const identity::DeviceChallenge earlier = ControlClient(*queue, host, test::deviceKey(own)).challenge();

    using Challenge = const identity::DeviceChallenge&;
    // The proof is right for the credential, step and challenge passed in, so a case goes wrong
    // only through what it passes.
    const auto authenticate = [](const DeviceCredential& as, Step step, Challenge challenge, std::string name = {}) {
        const Bytes proof = DeviceAuthentication::proof(step, as.secret, challenge, as.id);
        return wire::Packet{PacketKind::deviceAuthenticate,
                            toBytes(encodeJson(identity::DeviceAuthenticate{as.id, proof, name}))};
    };
    const auto enroll = [&](ByteView key, Challenge challenge) {
        const Bytes proof = DeviceAuthentication::proof(Step::enroll, key, challenge, own.id);
        return wire::Packet{PacketKind::deviceEnroll,
                            toBytes(encodeJson(identity::DeviceEnroll{own.id, "", "", proof}))};
    };
    const wire::PreSharedKey device = test::deviceKey(own);
    // `key` opens the connection, and `packet` is made from the challenge given on it. Several
    // proofs would be good elsewhere and must fail here: the other device's own proof over this
    // device's key, for one, or this device's proof over the enrolment key.
    const struct {
        const char* why;
        wire::PreSharedKey key;
        std::function<wire::Packet(Challenge)> packet;
    } cases[] = {
        {"another secret", device,
         [&](Challenge now) {
             return authenticate({hostID, own.id, other.secret}, Step::authenticate, now);
         }},
        {"replayed", device, [&](Challenge) { return authenticate(own, Step::authenticate, earlier); }},
        {"another step's proof", device, [&](Challenge now) { return authenticate(own, Step::confirm, now); }},
        {"another device", device, [&](Challenge now) { return authenticate(other, Step::authenticate, now); }},
        {"overlong name", device,
         [&](Challenge now) { return authenticate(own, Step::authenticate, now, std::string(257, 'x')); }},
        {"a device enrols", device, [&](Challenge now) { return enroll(own.secret, now); }},
        {"the code authenticates", enrollment,
         [&](Challenge now) { return authenticate(own, Step::authenticate, now); }},
        {"wrong enrolment proof", enrollment, [&](Challenge now) { return enroll(own.secret, now); }},
        {"hello first", device,
         [](Challenge) {
             return wire::Packet{PacketKind::hello, toBytes(encodeJson(test::helloFor({})))};
         }},
        {"no JSON", device,
         [](Challenge) {
             // A parser that recurses for each bracket would go 100,000 levels deep and could run
             // out of stack. The packet must end in an ordinary refusal.
             return wire::Packet{PacketKind::deviceAuthenticate, Bytes(100'000, '[')};
         }},
    };
    for (const auto& [why, key, makePacket] : cases) {
        ControlClient client(*queue, host, key);
        // A valid proof right behind the bad packet must not rescue the connection.
        for (const wire::Packet& packet :
             {makePacket(client.challenge()), authenticate(own, Step::authenticate, client.challenge())}) {
            client.wire()->send(packet.kind, packet.payload);
        }
        EXPECT_EQ(client.refusal(), "authentication") << why;
        // The refusal is sent at once and the connection closed only after the grace, which leaves
        // the client time to read the reason. The valid proof must not have been answered in
        // between.
        queue->advance(ClientConnection::refusalGrace);
        EXPECT_EQ(outcomeOf([&] { client.expect(PacketKind::deviceAuthenticated); }), "closed") << why;
    }

    // Now the key of the connection itself is wrong, so it fails in TLS, before any challenge, and
    // no reason is given.
    EXPECT_EQ(tryToEnter({hostID, own.id, other.secret}), "closed");
    EXPECT_EQ(tryToEnter({hostID, Uuid::random(), own.secret}), "closed");
    // The ten cases above, two of them over this very key, have not used up the registration. A
    // confirmation made with another secret is refused and adds no third device.
    ControlClient guesser(*queue, host, enrollment);
    const DeviceCredential granted = guesser.enroll({});
    EXPECT_EQ(outcomeOf([&] { guesser.confirm({hostID, granted.id, own.secret}); }), "authentication");
    EXPECT_EQ(devices().size(), 2u);
}

TEST_F(AdmissionTest, ACodeThatIsOverOpensNothing) {
    // The ways in which a registration can end. "expired" adds 2 s when 1 s of its life is left,
    // and so lands 1 s past the end.
    const std::pair<const char*, std::function<void(const wire::PreSharedKey&)>> endings[] = {
        {"expired", [&](auto&) { queue->advance(2s); }},
        {"replaced", [&](auto&) { invite(); }},
        {"cancelled", [&](auto&) { admission->endRegistration(); }},
        {"spent", [&](auto& key) { registerWith(key); }},
    };
    for (const auto& [why, end] : endings) {
        const wire::PreSharedKey key = invite();
        queue->advance(Registration::life - 1s);
        ControlClient early(*queue, host, key);
        // Getting the challenge completes TLS while the registration is still open. This
        // connection can therefore be told why it fails, while one made later with the dead key is
        // closed without a reason.
        early.challenge();
        end(key);
        EXPECT_EQ(outcomeOf([&] { early.enroll({}); }), "registrationExpired") << why;
        EXPECT_EQ(tryToRegister(key), "closed") << why;
    }

    ControlClient halfway(*queue, host, invite());
    const DeviceCredential granted = halfway.enroll({});
    // Ending the registration also voids a credential that was handed out but not confirmed. The
    // one device counted below comes from the "spent" case.
    admission->endRegistration();
    EXPECT_EQ(outcomeOf([&] { halfway.confirm(granted); }), "closed");
    EXPECT_EQ(devices().size(), 1u);
}

TEST_F(AdmissionTest, RevokingAndReplacingShutADeviceOutAtOnce) {
    const test::ClientIdentity tablet;
    const DeviceCredential first = registerWith(invite(), tablet);
    const auto firstSession = enter(first, wire::HelloMode::session);
    // The same identity makes this a replacement: the first credential is revoked, and its open
    // session with it.
    const DeviceCredential second = registerWith(invite(), tablet);
    EXPECT_EQ(firstSession->refusal(), "revoked");
    EXPECT_EQ(tryToEnter(first), "closed");

    const auto session = enter(second, wire::HelloMode::session);
    session->wire()->send(PacketKind::keepAlive);
    // Without this wait, an empty `delivered` could just mean that no packet had arrived yet, and
    // the check below would say nothing about the revocation.
    ASSERT_TRUE(test::runUntil(*queue, [&] { return !delivered.empty(); }));
    admission->revokeDevice(second.id);
    // Sent after the revocation, so it must not be delivered, although the connection stays open
    // for the grace of the refusal.
    session->wire()->send(PacketKind::input);
    EXPECT_EQ(session->refusal(), "revoked");
    queue->advance(ClientConnection::refusalGrace);
    EXPECT_EQ(session->refusal(), "closed");
    EXPECT_THAT(delivered, ElementsAre(PacketKind::keepAlive));
    // Replacing and revoking both report the credential's ID, in that order here, and both take
    // its key out of the store.
    EXPECT_THAT(revoked, ElementsAre(first.id, second.id));
    EXPECT_EQ(tryToEnter(second), "closed");
    EXPECT_TRUE(keyStore.items.empty());
}

TEST_F(AdmissionTest, ATlsSessionCannotBeResumed) {
    const DeviceCredential credential = registerWith(invite());
    // `-reconnect` offers the first handshake's session five more times.
    test::BackgroundCommand openssl({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(host.port),
                                     "-reconnect", "-psk_identity", test::deviceKey(credential).identity, "-psk",
                                     hex(credential.secret)});
    // The command is a process of its own that needs the host's answers, so the queue has to run
    // until it exits.
    ASSERT_TRUE(test::runUntil(*queue, [&] { return !openssl.process().running(); }));
    // Two new handshakes show that the tool really did connect again. Without them, the absence of
    // "Reused" would prove nothing.
    EXPECT_THAT(openssl.output(), testing::ContainsRegex("(New, TLSv1.2, Cipher is PSK-AES128-GCM-SHA256.*){2}"));
    EXPECT_THAT(openssl.output(), testing::Not(HasSubstr("Reused")));
}

TEST_F(AdmissionTest, WaitingConnectionsAreFewAndTimeOut) {
    const DeviceCredential credential = registerWith(invite());
    const auto session = enter(credential, wire::HelloMode::session);
    const auto preview = enter(credential, wire::HelloMode::preview);
    // Never starts TLS, unlike the ones below, which stop at the challenge. Only those fill the
    // waiting places: all `maximumWaiting` of them fit in beside the session, the preview and this
    // one.
    const test::SilentConnection mute(host);
    std::list<ControlClient> silent;
    for (std::size_t i = 0; i < Admission::maximumWaiting; ++i) {
        silent.emplace_back(*queue, host, test::deviceKey(credential)).challenge();
    }
    EXPECT_EQ(tryToEnter(credential), "closed");

    // TLS has the shorter deadline. It ends the mute connection but not those that have their
    // challenge.
    queue->advance(Admission::handshakeDeadline);
    EXPECT_TRUE(test::runUntil(*queue, [&] { return mute.closed(); }));
    EXPECT_FALSE(silent.back().closed());
    // Both advances add up to exactly `deadline`. It ends the silent ones and the preview, while
    // the session survives because its hello led to `keepOpen`.
    queue->advance(Admission::deadline - Admission::handshakeDeadline);
    EXPECT_EQ(silent.back().refusal(), "closed");
    EXPECT_EQ(preview->refusal(), "closed");
    EXPECT_EQ(tryToEnter(credential), "accepted");
    EXPECT_FALSE(session->closed());
}

// Without a key, a connection gets no further than TLS; with one that failed, no further than the refusal.
TEST_F(AdmissionTest, NeitherACrowdBeforeTlsNorRefusedConnectionsKeepADeviceOut) {
    const DeviceCredential credential = registerWith(invite());
    // The list holds on to the refused connections and no time is advanced, so all are still
    // within their grace when the device arrives.
    std::list<ControlClient> refused;
    for (std::size_t i = 0; i < Admission::maximumWaiting; ++i) {
        ControlClient& client = refused.emplace_back(*queue, host, test::deviceKey(credential));
        client.challenge();
        // A hello before any proof is refused, which is the quickest way to a failed connection.
        client.wire()->send(PacketKind::hello);
        EXPECT_EQ(client.refusal(), "authentication");
    }
    std::list<test::SilentConnection> crowd;
    for (std::size_t i = 0; i < Admission::maximumHandshaking; ++i) crowd.emplace_back(host);

    EXPECT_EQ(tryToEnter(credential), "accepted");
    std::vector<bool> closed;
    for (const test::SilentConnection& connection : crowd) closed.push_back(connection.closed());
    // Beside the device's connection, which came from the same address.
    std::vector<bool> oldestFirst(crowd.size(), true);
    // The newest are at the back. With a share of 3 and a crowd of 6, the first four would be
    // closed and the last two open, the device having taken the third place.
    std::fill_n(oldestFirst.rbegin(), Admission::maximumHandshakingPerAddress - 1, false);
    EXPECT_EQ(closed, oldestFirst);

    // Those that kept their places have only the handshake's time to use them.
    queue->advance(Admission::handshakeDeadline);
    EXPECT_TRUE(test::runUntil(*queue, [&] { return std::ranges::all_of(crowd, &test::SilentConnection::closed); }));
}

// A program on this computer holds no more places in TLS than one address, from however many loopback addresses it
// comes, while the connections that the host opened itself keep theirs: here, those from 127.0.0.1.
TEST_F(AdmissionTest, ALocalCrowdHoldsTheShareOfOneAddressAndTheHostsOwnConnectionsKeepTheirPlaces) {
    const DeviceCredential credential = registerWith(invite());
    admission->isOwnConnection = [](const SocketAddress& peer) { return peer.host() == "127.0.0.1"; };
    const auto address = [](std::size_t index) {
        return "127.0." + std::to_string(1 + index / 250) + '.' + std::to_string(2 + index % 250);
    };
    const test::SilentConnection shaking(host, "127.0.0.1", test::clientHello());
    // Once it is answered, it holds its place before the crowd arrives, and is the oldest of all.
    ASSERT_TRUE(test::runUntil(*queue, [&] { return shaking.answered(); }));
    std::list<test::SilentConnection> crowd;
    for (std::size_t i = 0; i < Admission::maximumHandshaking; ++i) crowd.emplace_back(host, address(i));

    EXPECT_EQ(tryToEnter(credential), "accepted");
    std::vector<bool> closed;
    for (const test::SilentConnection& connection : crowd) closed.push_back(connection.closed());
    std::vector<bool> oldestFirst(crowd.size(), true);
    // The whole share this time, because the device's connection does not count against it.
    std::fill_n(oldestFirst.rbegin(), Admission::maximumHandshakingPerAddress, false);
    EXPECT_EQ(closed, oldestFirst);
    EXPECT_FALSE(shaking.closed());
}

// One decision of `giveWay`. `waiting` is ordered oldest first, and `leaving` is the index in it
// of the place to be given up, or nothing if the newcomer can simply be added.
struct GiveWayCase {
    const char* why;
    std::vector<HandshakePlace> waiting;
    std::string_view arriving;
    std::optional<std::size_t> leaving;
};

constexpr Uptime now = test::ManualQueue::start;

// A connection that has waited that long, and said its hello, if it has, after `spoke`.
HandshakePlace silent(std::string_view address, Seconds waited = 0s) {
    return {address, now - waited};
}
// `spoke` counts from the arrival, not back from now: `begun(a, 250ms, 100ms)` arrived 250 ms ago
// and said its hello 150 ms ago.
HandshakePlace begun(std::string_view address, Seconds waited = 0s, Seconds spoke = 0s) {
    return {address, now - waited, now - waited + spoke};
}
HandshakePlace hostsOwn(HandshakePlace place) {
    place.own = true;
    return place;
}
// One whose TCP handshake took that round trip, by the kernel's measure.
HandshakePlace overTcp(HandshakePlace place, Seconds roundTrip) {
    place.roundTrip = roundTrip;
    return place;
}
// One whose hello came that long after the kernel made the connection, and before the host accepted it.
HandshakePlace acceptedLate(HandshakePlace place, Seconds late) {
    place.lateAtAccept = late;
    return place;
}

// Fewer places than the host has, and the same times.
constexpr HandshakePlaces fewerPlaces(std::size_t total, std::size_t quiet, std::size_t perAddress,
                                      std::size_t behindOneRouter) {
    return {.total = total,
            .quiet = quiet,
            .perAddress = perAddress,
            .burst = 2,
            .behindOneRouter = behindOneRouter,
            .handshakeTime = 200ms,
            .slowestLink = 200ms,
            .leeway = 50ms};
}

void expectToGiveWay(const GiveWayCase& row, HandshakePlaces places) {
    // The newcomer arrives at this moment and is not itself in `waiting`.
    EXPECT_EQ(giveWay(row.waiting, {row.arriving, now}, places), row.leaving) << row.why;
}

TEST(HandshakePlaces, ACrowdThatSaysNothingGivesWayToHandshakesAndToOthers) {
    // All have just arrived, as from a crowd faster than anyone can speak, and there is no router.
    constexpr HandshakePlaces places = fewerPlaces(6, 4, 3, 0);
    constexpr std::string_view a = "10.0.0.1", b = "10.0.0.2", c = "10.0.0.3", d = "10.0.0.4", e = "10.0.0.5",
                               f = "10.0.0.6", newcomer = "10.0.0.7";
    // With every wait zero, only order, address and hello decide. The first four rows hold fewer
    // than 6 places, so only the bound of 3 per address can push anyone out. In the full ones,
    // four silent places, as many as `quiet`, cost the oldest silent one its place even if a
    // handshake is older; with only two, a handshake goes. An address that holds three loses its
    // oldest before others lose an older one.
    const GiveWayCase cases[] = {
        {"room", {silent(a), silent(a), begun(b)}, a, std::nullopt},
        {"its own oldest silent one, at its bound", {begun(a), silent(a), silent(b), silent(a)}, a, 1},
        {"or its own oldest", {begun(a), silent(b), begun(a), begun(a)}, a, 0},
        {"every loopback address is one", {begun("127.0.0.2"), silent("::1"), silent("127.0.0.3")}, "127.1.0.9", 1},
        {"of the silent ones, a crowd's",
         {silent(b), silent(a), begun(c), silent(a), silent(d), silent(a)},
         newcomer,
         1},
        {"the newcomer's own are not its crowd",
         {silent(b), silent(a), silent(b), silent(a), begun(c), begun(d)},
         a,
         0},
        {"a crowd over loopback",
         {silent(a), silent("127.0.0.2"), silent("127.0.0.3"), silent("::1"), silent("127.0.0.4"), begun(b)},
         e,
         1},
        {"else the oldest silent one, never the newcomer",
         {begun(a), silent(b), silent(c), silent(d), silent(e), begun(f)},
         newcomer,
         1},
        {"a device that opens its connections at once is no crowd",
         {silent(b), silent(c), silent(d), begun(e), begun(f), silent(a)},
         a,
         0},
        {"handshakes give way once the silent ones hold less than theirs",
         {begun(a), silent(b), begun(c), begun(d), silent(e), begun(f)},
         newcomer,
         0},
        {"of handshakes too, a crowd's", {begun(a), begun(b), silent(c), begun(b), begun(b), silent(d)}, e, 1},
    };
    for (const GiveWayCase& row : cases) expectToGiveWay(row, places);
}

// Room for three devices of two connections behind one address, of which two may open theirs together. A device's
// connections are the newest, unless its link is slow; the crowd's have each held their place a while, unless it is
// faster than anyone can speak.
TEST(HandshakePlaces, ADeviceKeepsItsPlaceWhileItHasTimeToSpeakAndToHearBack) {
    constexpr HandshakePlaces places = fewerPlaces(10, 5, 6, 3);
    // Too short a wait for a connection to be blamed for its silence or for an unfinished
    // handshake.
    constexpr Seconds young = 10ms;
    // The crowd's places, oldest first, and then `count` more of a device's, the newest.
    const auto crowdThen = [](std::vector<HandshakePlace> crowd, std::size_t count, const HandshakePlace& place) {
        crowd.insert(crowd.end(), count, place);
        return crowd;
    };
    constexpr std::string_view a = "10.0.0.1", b = "10.0.0.2", c = "10.0.0.3", d = "10.0.0.4", e = "10.0.0.5",
                               f = "10.0.0.6", g = "10.0.0.7", h = "10.0.0.8", local = "127.0.0.1";
    // Nobody here has waited less than 250 ms, which is the slowest link's 200 ms and the leeway
    // of 50. All have had time to speak, so the oldest goes, and not a device's connection of 40
    // ms.
    const std::vector<HandshakePlace> heldAWhile{silent(b, 2s), silent(c, 1s), silent(d, 500ms), silent(e, 300ms),
                                                 silent(f, 250ms)};
    // The same ages, but after a hello that came at once. A device's handshake of 120 ms keeps its
    // place beside them.
    const std::vector<HandshakePlace> stalled{begun(b, 2s), begun(c, 1s), begun(d, 500ms), begun(e, 300ms),
                                              begun(f, 250ms)};
    // One connection from each of six addresses. The device's address holds four, more than any of
    // these, and still the oldest here has to go.
    const std::vector<HandshakePlace> fast{silent(b, young), silent(c, young), silent(d, young),
                                           silent(e, young), silent(f, young), silent(g, young)};
    const std::vector<HandshakePlace> fastInPairs{silent(b, young), silent(b, young), silent(c, young),
                                                  silent(c, young), silent(d, young), silent(d, young)};
    // A device behind 100 ms each way, whose hello came 100 ms after its connection, beside hellos from few
    // addresses that the host answered at once.
    const HandshakePlace slow = begun(a, 250ms, 100ms);
    std::vector<HandshakePlace> fastFromFew{slow}, fewAddresses{slow};
    for (const std::string_view address : {b, c, d, b, c, b, c, b, c}) {
        fastFromFew.push_back(begun(address, young));
        // The first three added, while the list is shorter than four, are 240 ms old, nearly as
        // old as the slow device's 250. The one at 1 goes all the same: its hello came at once,
        // while the device's took 100 ms, and that earns the device more time.
        fewAddresses.push_back(begun(address, fewAddresses.size() < 4 ? Seconds(240ms) : young));
    }
    // The same with the device over a TCP link, where the hello comes at once and only the round trip of TCP's
    // handshake tells how slow the link is.
    const auto overTcpBeside = [&](const HandshakePlace& device) {
        // The device sits at index 0. A row that expects 0 therefore says that its time is up, and
        // one that expects 1 that the oldest of the crowd goes in its stead.
        std::vector<HandshakePlace> places = fewAddresses;
        places[0] = device;
        return places;
    };
    // Beside four devices, a program from six loopback addresses, or from five and one still silent.
    std::vector<HandshakePlace> fromLoopback{begun(a, young), begun(e, young), begun(f, young), begun(g, young)};
    for (const std::string_view address : {"127.0.0.2", "127.0.0.3", "::1", "127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
        fromLoopback.push_back(begun(address, young));
    }
    // A device's connection that has said nothing yet, beside a silent crowd from two addresses.
    const auto silentBeside = [=](Seconds waited) {
        std::vector<HandshakePlace> crowd{silent(a, waited)};
        for (const std::string_view address : {b, b, b, b, b, c, c, c, c}) crowd.push_back(silent(address, young));
        return crowd;
    };
    std::vector<HandshakePlace> silentOverTcp = silentBeside(260ms);
    // A slow TCP round trip earns nothing for a connection that has not spoken: 0 is expected, as
    // without it.
    silentOverTcp[0].roundTrip = 400ms;
    std::vector<HandshakePlace> silentOnLoopback = fromLoopback;
    silentOnLoopback[6] = silent("127.0.0.4", young);
    // Two devices behind one address beside a crowd from many, which has made its hellos late to seem far away.
    std::vector<HandshakePlace> beforeARouter;
    // Six addresses with one place each, which the devices' four fill up to ten. The devices'
    // address holds the most, and still the oldest of these goes.
    for (const std::string_view address : {b, c, d, e, f, g}) beforeARouter.push_back(begun(address, 300ms, 100ms));
    // The rows bracket the time a handshake gets. If the hello, the TCP round trip or a late
    // accept shows a link of 100 ms each way, it is spared after 340 ms and gone after 360; over a
    // fast link, 210 ms is already too long. A late hello and a slow round trip do not add up, and
    // a claim of 2 s earns no more than the slowest link would, so 660 ms is too long for it.
    const GiveWayCase cases[] = {
        {"a crowd's newcomer takes the oldest that has had time to speak, not a device's that has not",
         crowdThen(heldAWhile, 5, silent(a, 40ms)), g, 0},
        {"nor a device's handshake under way beside a crowd that stalls after its hello",
         crowdThen(stalled, 5, begun(a, 120ms)), g, 0},
        {"a device's newcomer takes none of its neighbours' places beside a fast crowd",
         crowdThen(fast, 4, silent(a, young)), a, 0},
        {"one that has not had time to speak keeps its place from a fast crowd of few addresses",
         {silent(c, 150ms), silent(b, young), silent(b, young), silent(b, young), silent(b, young), silent(b, young),
          silent(d, young), silent(d, young), silent(d, young), begun(a, young)},
         a,
         6},
        {"nor while its hello may still be crossing the slowest link", silentBeside(220ms), d, 6},
        {"but once it would have come", silentBeside(260ms), d, 0},
        {"however long the round trip of its TCP handshake", silentOverTcp, d, 0},
        {"a slow device's handshake keeps its place from a crowd that has stayed as long", fewAddresses, e, 1},
        {"and from a faster one of few addresses", fastFromFew, e, 2},
        {"but goes once the answer to its hello is overdue",
         {begun(a, 360ms, 100ms), begun(b, young), begun(c, young), begun(d, young), begun(e, young), begun(f, young),
          begun(g, young), begun(h, young), begun(b, young), begun(c, young)},
         e,
         0},
        {"and so does one over a slow TCP link, whose hello came at once",
         overTcpBeside(overTcp(begun(a, 340ms), 200ms)), e, 1},
        {"the round trip of a fast TCP link earns nothing", overTcpBeside(overTcp(begun(a, 210ms), 2ms)), e, 0},
        {"and a late hello over a slow one nothing more", overTcpBeside(overTcp(begun(a, 360ms, 100ms), 200ms)), e, 0},
        {"nor a round trip longer than the slowest link's", overTcpBeside(overTcp(begun(a, 660ms), 2s)), e, 0},
        {"a hello that came late before a host that fell behind accepted it earns as much as one that came later",
         overTcpBeside(acceptedLate(begun(a, 340ms), 100ms)), e, 1},
        {"and the wait for one that had not come yet counts too",
         overTcpBeside(acceptedLate(begun(a, 340ms, 50ms), 50ms)), e, 1},
        {"but no more than the slowest link", overTcpBeside(acceptedLate(begun(a, 660ms), 2s)), e, 0},
        {"and a hello that came later than over the slowest link earns no more",
         {begun(a, 700ms, 500ms), silent(b, 100ms), begun(b, young), begun(b, young), begun(c, young), begun(c, young),
          begun(c, young), begun(d, young), begun(d, young), begun(d, young)},
         e,
         0},
        {"a program on this computer is a crowd from one address", fromLoopback, b, 4},
        {"and holds no more places than one, from any loopback address", silentOnLoopback, "127.0.0.8", 6},
        {"a few devices behind one address are no crowd, however slow the others seem",
         crowdThen(beforeARouter, 4, begun(a, young)), h, 0},
        {"nor from addresses at their bound that go on arriving, though they hold fewer",
         {begun(a, 40ms, 5ms), begun(a, 40ms, 5ms), begun(a, 40ms, 5ms), begun(a, 40ms, 5ms), begun(b, 30ms),
          begun(c, 25ms), begun(b, 20ms), begun(c, 15ms), begun(b, 10ms), begun(c, young)},
         e,
         5},
        {"of addresses that hold as many, the one that goes on arriving",
         {begun(a, 100ms), begun(a, 100ms), begun(a, 100ms), begun(a, 100ms), begun(c, 50ms), begun(d, 50ms),
          begun(b, 40ms), begun(b, 30ms), begun(b, 20ms), begun(b, young)},
         e,
         6},
        {"the host's own connections are not a crowd",
         crowdThen({begun(b, young), begun(c, young), begun(d, young), begun(e, young)}, 6,
                   hostsOwn(begun(local, young))),
         h, 0},
        {"nor give way to a local program at its bound",
         crowdThen(crowdThen({hostsOwn(begun(local, 300ms))}, 3, hostsOwn(silent(local, young))), 6,
                   silent("127.0.0.2", young)),
         "127.0.0.3", 4},
        {"nor when they are the oldest",
         {hostsOwn(silent(local, 1s)), silent(b, 300ms), silent(c, 300ms), silent(d, 300ms), silent(e, 300ms),
          silent(f, 300ms), begun(g, young), begun(h, young), begun(a, young), begun(a, young)},
         "10.0.0.9",
         1},
    };
    for (const GiveWayCase& row : cases) {
        // With a place free nobody need leave, so a row of the wrong length would not test the
        // choice at all.
        ASSERT_EQ(row.waiting.size(), places.total) << row.why;
        expectToGiveWay(row, places);
    }
}

TEST_F(AdmissionTest, VersionsAndObjectionsAreHeeded) {
    const test::ClientIdentity tablet;
    const DeviceCredential credential = registerWith(invite(), tablet);
    // Two of these name no wire compatibility, which counts as a version problem and not as a
    // broken message, even where the mode is unknown. The others come from another generation, or
    // ask for a peer of at least revision 2.
    for (const char* hello :
         {R"({"mode":"preview"})", R"({"mode":"other"})",
          R"({"mode":"preview","wireCompatibility":{"generation":2,"revision":1,"minimumPeerRevision":1}})",
          R"({"mode":"preview","wireCompatibility":{"generation":1,"revision":2,"minimumPeerRevision":2}})"}) {
        ControlClient client(*queue, host, test::deviceKey(credential));
        client.authenticate(credential);
        client.wire()->send(PacketKind::hello, asBytes(hello));
        EXPECT_EQ(client.refusal(), "version") << hello;
    }

    // Asked about returning devices and new ones alike. Of the two attempts below, the first has
    // the tablet's identity and a registered device, the second a new identity and none, so the
    // comparison is tried both ways.
    admission->objection = [&](const Admission::Applicant& applicant) {
        EXPECT_EQ(applicant.clientID == tablet.clientID, applicant.device.has_value());
        return wire::ConnectionProblem::accountVerification;
    };
    EXPECT_EQ(tryToEnter(credential), "accountVerification");
    EXPECT_EQ(tryToRegister(invite()), "accountVerification");
}

TEST_F(AdmissionTest, AFailingStoreLosesNoDevice) {
    const test::ClientIdentity tablet;
    const DeviceCredential credential = registerWith(invite(), tablet);
    // Each entry breaks one half of the store, the list of devices or the keys, and returns the
    // handle that mends it.
    const std::function<Handle()> failures[] = {[&] { return blockTheFile(); },
                                                [&] {
                                                    keyStore.locked = true;
                                                    return Handle([&] { keyStore.locked = false; });
                                                }};
    for (const auto& breakStore : failures) {
        errors.clear();
        Handle failure = breakStore();
        // Registering the same tablet again would replace the working credential. As the save
        // fails, the old one has to stay valid, and likewise after a revocation that cannot be
        // saved.
        EXPECT_EQ(outcomeOf([&] { registerWith(invite(), tablet); }), "registrationSave");
        admission->revokeDevice(credential.id);
        // One from the registration and one from the revocation.
        EXPECT_EQ(errors.size(), 2u);
        EXPECT_EQ(tryToEnter(credential), "accepted");
        // The store is mended before the restart, which then shows what was really kept: one key,
        // neither lost nor joined by one from the failed registration.
        failure.reset();
        restart();
        EXPECT_EQ(keyStore.items.size(), 1u);
        EXPECT_EQ(tryToEnter(credential), "accepted");
    }

    // A list that breaks off must stop the host with an error that names the file, not pass for an
    // empty one and be overwritten. This stands last, because no host is running afterwards.
    replaceFile(file, "[{\"id\":");
    EXPECT_THAT([&] { restart(); }, testing::ThrowsMessage<Error>(HasSubstr("registered.json")));
    EXPECT_EQ(readFile(file), "[{\"id\":");
}

TEST_F(AdmissionTest, ALockedKeyIsAskedForAgainAndAMissingOneStaysRemovable) {
    const DeviceCredential credential = registerWith(invite());
    keyStore.locked = true;
    restart();
    EXPECT_THAT(errors, ElementsAre(HasSubstr("locked")));
    keyStore.locked = false;
    // After this pause, the first attempt still fails but makes the host ask for the key again, so
    // the second gets in.
    queue->advance(1min);
    EXPECT_EQ(tryToEnter(credential), "closed");
    EXPECT_EQ(tryToEnter(credential), "accepted");

    // Now the key is gone for good. The host must still start, and the device, though it cannot
    // enter, stays in the list so that it can be removed.
    keyStore.items.clear();
    restart();
    EXPECT_EQ(tryToEnter(credential), "closed");
    EXPECT_EQ(devices().size(), 1u);
    admission->revokeDevice(credential.id);
    EXPECT_TRUE(devices().empty());
}

}  // namespace
}  // namespace wendrel::admission

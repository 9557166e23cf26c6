// The real sockets, agents and HTTPS client against the stand-in service and programs that we did not write.
#include <csignal>

#include <gmock/gmock.h>

#include "admission/admission.h"
#include "base/crypto.h"
#include "base/text.h"
#include "direct/direct_connection.h"
#include "direct/direct_host_signal.h"
#include "direct/direct_probes.h"
#include "direct/direct_session.h"
#include "direct/direct_session_registry.h"
#include "direct/direct_signal.h"
#include "platform/linux/beast_web_socket.h"
#include "platform/linux/linux_network.h"
#include "platform/linux/nice_ice.h"
#include "support/client/control_client.h"
#include "support/direct_client/account_rig.h"
#include "support/direct_client/test_internet.h"

namespace wendrel::direct {
namespace {

using identity::DeviceCredential;
using identity::DirectIdentity;
using testing::HasSubstr;
using testing::Not;
using wire::ConnectionProblem;
using wire::PacketKind;

// What a signed-in host has for direct connections.
struct Host {
    // Members are initialised in the order of their declaration, not of this list. `rig` and
    // `login` therefore exist when `services` calls launch(), and `endpoint` reads the bundle
    // after the launch. Anything launch() uses must stay declared above `services`.
    Host(std::shared_ptr<EventLoop> loop, test::StandInService& service)
        : loop(loop),
          rig(loop, service),
          login(service.signIn()),
          webSockets(platform::makeBeastWebSocketClient(service.authorityFile())),
          services{loop,        launch(), *rig.http,
                   *webSockets, registry, {*agents, *network, platform::ServiceAddresses::configured().stunHost}},
          endpoint(DirectConfiguration::endpoint(rig.bundle(), rig.addresses).value()) {}

    // The login goes into storage before the launch, so the session starts with it already there.
    // `services` calls this while the Host is still being built.
    account::AccountSession& launch() {
        rig.storedLogin() = toBytes(login.json);
        rig.launch();
        return *rig.session;
    }

    // Publishes the keys of one pair and turns the loop until the result arrives. A given
    // `expires` also sets the flag before it, as for an open registration; a registered device is
    // published without either. start() runs on each call, so it has to be harmless on an owner
    // that already runs, as in the test that publishes twice.
    bool publish(const DeviceCredential& credential, std::optional<Date> expires = {}) {
        // The callback keeps a copy while await() watches this one, so copies of a Promise must
        // share one result.
        const Promise<bool> stored;
        owner.start();
        owner.publish({identity::DirectPairPublicKeys(credential)}, expires.has_value(), expires,
                      [stored](bool result) { stored.resolve(result); });
        return test::await(*loop, stored);
    }

    std::shared_ptr<EventLoop> loop;
    const Uuid id = Uuid::random();
    test::AccountRig rig;
    test::IssuedLogin login;
    std::unique_ptr<platform::WebSocketClient> webSockets;
    std::unique_ptr<platform::IceAgents> agents = platform::makeNiceIceAgents();
    std::unique_ptr<platform::Network> network = platform::makeLinuxNetwork();
    DirectSessionRegistry registry;
    DirectServices services;
    Url endpoint;
    identity::DirectHostIdentity ownerKey{randomBytes(32)};
    // Built from four members above it, so it comes last. That also makes it the first to be
    // destroyed, while the sockets and the registry it was given still exist.
    DirectHostSignal owner{services, ownerKey, endpoint, id};
};

struct ConnectionService : testing::Test {
    // Opens a pair socket of its own and returns the first problem it reports. Only a failure ends
    // the wait: where the service accepts the pair, `whenPresent` has to do something that makes
    // the socket fail.
    ConnectionProblem problemOfPair(std::optional<std::string> token, const std::function<void()>& whenPresent = {}) {
        const Promise<ConnectionProblem> problem;
        DirectSignal pair(host.services, host.endpoint, identity, std::move(token));
        pair.onAuthenticated = whenPresent;
        pair.onFailure = [problem](ConnectionProblem reported) { problem.resolve(reported); };
        pair.start();
        return test::await(*queue, problem);
    }

    // This local owner hides nothing of `host.owner`'s state but has the same key, endpoint and
    // host ID, so the service sees the same host.
    ConnectionProblem problemOfOwner() {
        const Promise<ConnectionProblem> problem;
        DirectHostSignal owner(host.services, host.ownerKey, host.endpoint, host.id);
        owner.onServiceProblem = [problem](ConnectionProblem reported) { problem.resolve(reported); };
        owner.start();
        return test::await(*queue, problem);
    }

    std::shared_ptr<EventLoop> queue = std::make_shared<EventLoop>();
    test::StandInService service;
    Host host{queue, service};
    // Takes `host.id`, so it must be declared after `host`, which in turn needs `queue` and
    // `service`.
    const DirectIdentity identity{{host.id, Uuid::random(), randomBytes(32)}, DirectIdentity::Role::host};
};

TEST_F(ConnectionService, AdmitsAPairFromItsPublicationToItsRevocation) {
    const std::string token = host.login.accessToken;
    // The token is valid, but no keys have been published for this pair yet.
    EXPECT_EQ(problemOfPair(token), ConnectionProblem::serviceRejected);
    ASSERT_TRUE(host.publish(identity.credential()));
    // Published keys are not enough: the token must also belong to the account that published
    // them.
    EXPECT_EQ(problemOfPair(service.signIn("someone else").accessToken), ConnectionProblem::serviceRejected);

    // The 24 characters of JSON are valid, and spaces after them would not make them less so. Only
    // the length, 24,024 bytes, can make the socket give up.
    const std::string oversized = R"({"type":"authenticated"})" + std::string(24'000, ' ');
    EXPECT_EQ(problemOfPair(token, [&] { service.inject("/v1/pair/", oversized); }),
              ConnectionProblem::serviceUnavailable);
    // The revocation is sent while the pair's socket is open, so this covers the end of a live
    // presence. The problem is the same as for a pair that was never published.
    EXPECT_EQ(problemOfPair(token, [&] { host.owner.revoke(identity.pairID(), false); }),
              ConnectionProblem::serviceRejected);
    EXPECT_FALSE(service.pair(identity.pairID()).stored);
}

TEST_F(ConnectionService, LimitsAndRefusalsGiveTheirProblems) {
    const std::string token = host.login.accessToken;
    const test::ServerReply limitPage{503, "<html><span class=\"code\">1027</span></html>"};
    // Each row names the paths that fail, the reply they give and the problem expected from both
    // kinds of socket. A path stands for all that begin with it, since the real ones go on with an
    // ID.
    const std::tuple<std::vector<std::string>, test::ServerReply, ConnectionProblem> cases[] = {
        {{"/v1/pair/", "/v1/host/"}, {429}, ConnectionProblem::serviceLimited},
        {{"/v1/pair/", "/v1/host/", "/v1/account/challenge"}, limitPage, ConnectionProblem::serviceDailyLimit},
        {{"/"}, limitPage, ConnectionProblem::serviceDailyLimit},
    };
    for (const auto& [paths, reply, problem] : cases) {
        for (const std::string& path : paths) service.fail(path, reply);
        EXPECT_EQ(problemOfPair(token), problem);
        EXPECT_EQ(problemOfOwner(), problem);
        // Without this, the replies of one row would still be in force in the next.
        service.heal();
    }

    service.stop();
    EXPECT_EQ(problemOfPair(token), ConnectionProblem::serviceUnavailable);
    EXPECT_EQ(problemOfOwner(), ConnectionProblem::serviceUnavailable);
    service.start();

    // A token the service does not know fails this attempt only: the session keeps its login. The
    // check has to come before the 401 below, which changes the session for the rest of the test.
    EXPECT_EQ(problemOfPair("an earlier token"), ConnectionProblem::accountVerification);
    EXPECT_FALSE(host.rig.session->needsSignIn());
    service.fail("/v1/host/", {{401}});
    EXPECT_EQ(problemOfOwner(), ConnectionProblem::accountSignIn);
    EXPECT_TRUE(host.rig.session->needsSignIn());
    service.forgetTokens();
    // The service refuses this token as it refused the unknown one above, but the session needs a
    // sign-in by now, and that is what gets reported.
    EXPECT_EQ(problemOfPair(token), ConnectionProblem::accountSignIn);
}

// The 401 makes the session announce a change of access, and the subscriber destroys the
// connection that was just handling the refusal. Whatever runs after that announcement must not
// touch the connection any more.
TEST_F(ConnectionService, PresenceMayBeEndedByTheLossOfAccessThatItDiscovers) {
    auto connection = std::make_unique<DirectConnection>(host.services, identity, host.endpoint, 1);
    const Subscription ending = host.rig.session->accessChanged().subscribe([&] { connection.reset(); });
    service.fail("/v1/pair/", {{401}});
    connection->start();
    EXPECT_TRUE(test::runUntil(*queue, [&] { return !connection; }));
}

struct DirectOnDesktop : testing::Test {
    void SetUp() override {
        // A skip in SetUp() also skips the body of the test, so none of the tests below need to
        // ask again.
        if (!test::TestInternet::available()) GTEST_SKIP() << "This system forbids network namespaces.";
    }

    bool until(const std::function<bool()>& condition) { return test::runUntil(*loop, condition); }

    // Runs the three probes of the check against a live host. The result of the wait is ignored: a
    // check still running after the timeout and some patience is returned as it is, and the
    // caller's comparison fails on it.
    DirectConnectionCheck::Report selfCheck(Host& host, DirectConnection& connection, Seconds timeout) {
        DirectConnectionCheck check(loop);
        check.start(DirectProbes::server(&connection), DirectProbes::udp(host.services.ice),
                    DirectProbes::registration(&host.owner), timeout);
        test::runUntil(
            *loop, [&] { return !check.report().running(); }, timeout + test::patience);
        return check.report();
    }

    std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
};

TEST_F(DirectOnDesktop, AnotherIceAgentConnectsAndIsMissedWhenItGoes) {
    const auto agents = platform::makeNiceIceAgents();
    const auto network = platform::makeLinuxNetwork();
    const std::string script = environmentValue("WENDREL_SOURCE_DIR") + "/tests/direct/ice_peer.py";
    // The rule only counts, and lets every packet pass. A UDP length includes the header of 8
    // bytes, so 1211 matches payloads of 1,203 bytes, and `cs4` limits the count to packets with
    // that mark.
    test::runCommand({"nft", "-f", "-"}, R"(table ip watch { chain output {
        type filter hook output priority 0; ip dscp cs4 udp length 1211 counter; }; })");

    // The role is the one given to the other agent. DirectICE is started in the same way both
    // times, so it has to get along with either.
    for (const std::string_view role : {"controlled", "controlling"}) {
        std::string description;
        std::vector<Bytes> echoes;
        bool ready = false, failed = false;
        // The STUN server's name does not resolve here, which must not keep the peers apart.
        DirectICE ice({*agents, *network, "stun.invalid", 3478, [&] { return loop; }});
        ice.onDescription = [&](const std::string& text) { description = text; };
        ice.onReady = [&] { ready = true; };
        ice.onPacket = [&](ByteView datagram) { echoes.push_back(toBytes(datagram)); };
        ice.onFailure = [&] { failed = true; };
        ice.start(true);

        // The loop does not turn between start() and this line, so `description` holds just what
        // had been delivered by then.
        test::BackgroundCommand peer({"/usr/bin/python3", "-IB", script, std::string(role)}, description);
        // The output is handed over once, as a whole, so it must be complete first. The peer marks
        // the end of its candidates with this line.
        ASSERT_TRUE(until([&] { return peer.output().find("a=end-of-candidates") != std::string::npos; }));
        ice.setRemote(peer.output());
        // Both ends must report the connection before datagrams flow, or the first ones could be
        // lost and the comparison of echoes would fail.
        ASSERT_TRUE(until([&] { return ready && peer.output().ends_with("connected\n"); })) << role;
        // The peer's checks can arrive before its candidates are known here. ICE then learns the
        // address from the check itself and calls it peer-reflexive, `prflx`, though it is the
        // same machine.
        EXPECT_THAT(ice.selectedRoute(), testing::MatchesRegex("host-to-(host|prflx)/physical"));

        std::vector<Bytes> datagrams(20, toBytes("WC"));
        for (Bytes& datagram : datagrams) {
            // Fills up to the largest size after the two leading bytes. The random rest makes the
            // datagrams differ, so comparing the lists also checks number and order.
            append(datagram, randomBytes(DirectICE::largestDatagram - datagram.size()));
            EXPECT_TRUE(ice.send(datagram));
        }
        EXPECT_TRUE(until([&] { return echoes == datagrams; }));
        EXPECT_FALSE(failed);
        if (role == "controlled") continue;

        // A killed process cannot say goodbye, so the failure has to be noticed from its silence.
        // That takes a while, hence the longer limit.
        peer.process().signal(SIGKILL);
        EXPECT_TRUE(test::runUntil(
            *loop, [&] { return failed; }, 60s));
    }
    // 40 is 20 datagrams in each of the two rounds. The echoes are just as long but are not in the
    // count.
    EXPECT_THAT(test::runCommand({"nft", "list ruleset"}).output, HasSubstr("packets 40 ")) << "marked as video";
}

TEST_F(DirectOnDesktop, AClientBehindAnotherRouterRegistersAndReachesTheHost) {
    ::setenv("WENDREL_TRACE_CONNECTION", "1", 1);
    testing::internal::CaptureStdout();
    std::string trace;
    // `trace` stays empty until `capture` is reset near the end, and is declared first because
    // this function writes to it. The text is also printed, so it is not lost from the test's
    // output.
    Handle capture([&] { std::cout << (trace = testing::internal::GetCapturedStdout()); });

    test::TestInternet internet;
    test::StandInService& service = internet.service();
    Host host(loop, service);
    const test::DirectClientOptions options = internet.clientOptions(service.signIn().accessToken);

    // The listener echoes the clipboard, and the video port echoes datagrams.
    transport::NativeVideoSocket video(wire::WendrelPorts::video, AF_INET, loop);
    video.onReceive = [&](ByteView datagram, const transport::VideoSocketPeer& from) { video.send(datagram, from); };
    video.start();
    const wire::MediaOffer offer{.udpPort = video.port()};
    const test::TemporaryFolder folder;
    admission::Admission admission(
        loop, loop, host.id,
        admission::DeviceAuthority(folder / "devices",
                                   admission::DeviceKeys::in(identity::DeviceSecrets(host.rig.keyStore))));
    // Runs for applicants with and without a registered device, and checks the account's grant for
    // both. Only a device gets the media offer, set on the session that belongs to its address. An
    // empty result admits.
    admission.objection = [&](const admission::Admission::Applicant& applicant) -> std::optional<ConnectionProblem> {
        if (!host.rig.session->permitsConnection(applicant.accountGrant, host.id, applicant.clientID)) {
            return ConnectionProblem::accountVerification;
        }
        if (applicant.device) host.registry.session(applicant.address)->configureMedia(offer);
        return std::nullopt;
    };
    admission.onHello = [](const auto& connection, const wire::ClientHello&) {
        connection->keepOpen();
        connection->onPacket = [wire = connection->wire()](const wire::Packet& packet) {
            wire->send(packet.kind, packet.payload);
        };
    };
    const std::uint16_t port = admission.start(wire::WendrelPorts::control);

    test::ClientIdentity device;
    // `age` makes a grant that was issued that long ago.
    const auto grant = [&](Seconds age = 0s) {
        return service.grant(host.login.account, host.id, device.clientID, age);
    };
    admission.beginRegistration();
    const admission::Registration open = admission.registration()().value();
    // The pair for a registration follows from the code and the password alone. The client below
    // is given the same two and so meets the host without a credential.
    const auto invitation = DirectIdentity::registration(open.code, open.password, DirectIdentity::Role::host);
    DeviceCredential credential;
    {
        ASSERT_TRUE(host.publish(invitation.credential(), open.expiresAt));
        DirectConnection presence(host.services, invitation, host.endpoint, port);
        presence.start();
        const test::DirectClient link(open.code, open.password, options);
        link.awaitReady(*loop);
        // Must be set before the registration, because the objection above asks for a valid grant
        // there too.
        device.accountGrant = grant();
        credential = test::registerDevice(*loop, link.endpoint(), open.code, open.password, device);
    }

    ASSERT_TRUE(host.publish(credential));
    DirectConnection presence(host.services, {credential, DirectIdentity::Role::host}, host.endpoint, port);
    presence.start();
    const std::string pairID = presence.identity().pairID();
    // No grant, one that is 61 seconds old, and one for another account. The link comes up in each
    // case, so the refusal comes from the admission and not from the connection service.
    for (const std::optional<std::string>& refused :
         {std::optional<std::string>(), std::optional(grant(61s)),
          std::optional(service.grant(Uuid::random(), host.id, device.clientID))}) {
        const test::DirectClient link(credential, options);
        link.awaitReady(*loop);
        test::ControlClient control(*loop, link.endpoint(), test::deviceKey(credential));
        EXPECT_EQ(test::outcomeOf([&] { control.authenticate(credential, refused); }), "accountVerification");
    }

    std::optional<test::DirectClient> link(std::in_place, credential, options);
    link->awaitReady(*loop);
    // Matches both `srflx/` and `prflx/`: with a router in between, the route must not use plain
    // host addresses.
    EXPECT_THAT(link->route(), HasSubstr("flx/"));
    test::ControlClient control(*loop, link->endpoint(), test::deviceKey(credential));
    control.authenticate(credential, grant());
    control.wire()->sendJSON(PacketKind::hello, test::helloFor(wire::HelloMode::session));

    transport::NativeVideoSocket viewer(0, AF_INET, loop, true);
    const Bytes frame = randomBytes(1'200), clipboard = randomBytes(300'000);
    bool frameCameBack = false;
    // The offer names the host's video port. localOffer() turns it into a port on this side's
    // loopback that leads through the link.
    viewer.connect({SocketAddress::loopback(link->localOffer(offer).udpPort)});
    viewer.onReceive = [&](ByteView datagram, const auto&) { frameCameBack = toBytes(datagram) == frame; };
    viewer.start();
    const auto expectTraffic = [&] {
        // Cleared on each call, so that an echo from an earlier call cannot pass for this one.
        frameCameBack = false;
        viewer.sendConnected(frame);
        control.wire()->send(PacketKind::clipboard, clipboard);
        EXPECT_TRUE(control.expect(PacketKind::clipboard) == clipboard);
        EXPECT_TRUE(until([&] { return frameCameBack; }));
    };
    expectTraffic();

    // A link that is up carries on without the service, and the return of the service must not
    // disturb it either.
    service.stop();
    expectTraffic();
    service.start();
    // Waits for both of the host's sockets, the owner's and the pair's. `busy` must be reported
    // anew, since the link was never down.
    EXPECT_TRUE(until([&] {
        return service.ownerPresent() && service.pair(pairID).hostPresent && service.pair(pairID).busy == true;
    }));
    expectTraffic();
    EXPECT_TRUE(selfCheck(host, presence, test::patience).passed());

    link.reset();
    EXPECT_TRUE(until([&] { return service.pair(pairID).busy == false; }));
    internet.blockStun();
    using enum DirectConnectionCheck::State;
    // With STUN blocked, only the UDP probe may fail. The time of completion is copied from the
    // report itself, so just the three states are compared.
    const DirectConnectionCheck::Report blocked = selfCheck(host, presence, DirectConnectionCheck::defaultTimeout);
    EXPECT_EQ(blocked, (DirectConnectionCheck::Report{passed, failed, passed, blocked.completedAt}));

    capture.reset();
    // Shows that the trace was really being written. Otherwise the search for secrets below would
    // pass on an empty text.
    EXPECT_THAT(trace, HasSubstr("DIRECT_CHECK pipe role=host stream=0\n"));
    for (const std::string& secret : {host.login.accessToken, open.code, open.password, hex(credential.secret),
                                      base64(credential.secret), base64(host.ownerKey.privateKey())}) {
        EXPECT_THAT(trace + *readFile(folder / "devices"), Not(HasSubstr(secret)));
    }
}

}  // namespace
}  // namespace wendrel::direct

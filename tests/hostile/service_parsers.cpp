// What comes from the services and through direct links: segments, descriptions, signaling, grants and the manifest.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/connection_grant.h"
#include "account/service_request.h"
#include "base/crypto.h"
#include "base/text.h"
#include "direct/direct_host_signal.h"
#include "direct/direct_ice.h"
#include "direct/direct_session_registry.h"
#include "direct/direct_signal.h"
#include "direct/fakes.h"
#include "direct/link_datagram.h"
#include "direct/reliable/reliable_stream.h"
#include "hostile/parsers.h"
#include "platform/linux/nice_ice.h"
#include "support/direct_client/account_rig.h"
#include "support/direct_client/fixed_network.h"
#include "support/manual_queue.h"
#include "updates/app_release.h"
#include "wire/packet.h"

namespace wendrel::test {
namespace {

using identity::DirectIdentity;

const Uuid id = Uuid::parse("11111111-2222-4333-8444-555555555555").value();
const Bytes secret(32, 1);
const std::string epoch(64, 'e');

// Both roles are built from the same ids and secret, so that the host can open what the client
// seals.
DirectIdentity pairEnd(DirectIdentity::Role role) {
    return {{id, id, secret}, role};
}

std::vector<Bytes> segments() {
    using enum direct::SegmentHeader::Command;
    std::vector<Bytes> datagrams;
    // Each datagram carries three segments: an acknowledgement, a window command that alternates
    // between asking and telling, and a push. The push comes last because its 4 bytes of data
    // follow its header directly, and its length must match them.
    for (std::uint32_t number = 0; number < 6; ++number) {
        Bytes& datagram = datagrams.emplace_back();
        for (const auto command : {acknowledge, number % 2 == 0 ? windowAsk : windowTell, push}) {
            direct::SegmentHeader{.command = command,
                                  .window = 128,
                                  .timestamp = 10 * number,
                                  .sequence = number,
                                  .unacknowledged = number,
                                  .length = command == push ? 4u : 0u}
                .appendTo(datagram);
        }
        append(datagram, "data");
    }
    return datagrams;
}

// The stream has segments of its own under way, for the acknowledgements to work on.
struct SegmentReader {
    // Sending and moving the clock on by 10 come before the input, so that a spoiled
    // acknowledgement meets a stream with work in progress. The stream is then drained until
    // receive goes negative, and what it has put together does not pile up over a conversation.
    bool read(ByteView datagram) {
        stream.send(Bytes(1'500, 1));
        stream.update(now += 10);
        const bool accepted = stream.input(datagram) == direct::ReliableStream::accepted;
        while (stream.receive(buffer) >= 0) continue;
        return accepted;
    }

    // Checks each datagram that the stream sends, also after spoiled input: it must still fit into
    // the payload of the cipher.
    direct::ReliableStream stream{
        [](ByteView sent) { EXPECT_LE(sent.size(), transport::VideoDatagramCipher::maximumPayloadBytes); }};
    std::uint32_t now = 0;
    Bytes buffer = Bytes(65'536);
};

// The first two are sealed for the same pair and epoch that LinkReader's host uses, or it could
// not open them. The third is media, which that reader accepts without opening it.
std::vector<Bytes> linkDatagrams() {
    direct::StreamCiphers client(pairEnd(DirectIdentity::Role::client), epoch);
    return {client.seal(0, segments()[0]).value(), client.seal(3, asBytes("close")).value(), toBytes("WN\x01media")};
}

struct LinkReader {
    // Whatever parses must encode to exactly the bytes it came from, so that no two spellings
    // stand for one datagram.
    bool read(ByteView bytes) {
        const auto datagram = direct::LinkDatagram::parse(bytes);
        if (!datagram) return false;
        EXPECT_EQ(datagram->encode(), toBytes(bytes));
        return datagram->kind == direct::LinkDatagram::Kind::media || host.open(*datagram);
    }

    direct::StreamCiphers host{pairEnd(DirectIdentity::Role::host), epoch};
};

// The second description repeats the first and adds a candidate and the end mark, so a reader also
// meets lines that it already knows.
std::vector<Bytes> descriptions() {
    const std::string first =
        "a=ice-ufrag:peer\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\na=candidate:1 1 UDP 2130706431 192.0.2.7 5000 typ "
        "host\r\n";
    return texts({first, first + "a=candidate:2 1 UDP 1694498815 198.51.100.9 6000 typ srflx raddr 0.0.0.0 rport 0\r\n"
                                 "a=end-of-candidates\r\n"});
}

struct DirectRig {
    DirectRig() { network.list = {{"eth0", platform::InterfaceKind::ethernet, "192.0.2.1"}}; }

    // The result refers back to this rig through the lambda, so the rig must stay in place while
    // it is in use. The readers are made by make_shared and do not move.
    direct::IceServices ice() {
        return {agents, network, "", 0, [this] { return queue; }};
    }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    FakeIceAgents agents;
    FixedNetwork network;
};

// What the link lets through goes on to a real agent, which has no socket and so sends nothing.
struct DescriptionReader : DirectRig {
    DescriptionReader() { link.start(false); }

    // A refusal is a WireError. Lines that reached the fake agent are passed on to the real one
    // even when the description was refused.
    bool read(ByteView description) {
        const bool accepted = passes<wire::WireError>([&] { link.setRemote(asText(description)); });
        // The exchange empties the fake agent's list, so that a line is handed over once and not
        // again with the next message.
        for (const std::string& told : std::exchange(agents.last().remote, {})) {
            told.starts_with(platform::IceDescription::candidate) ? agent->addRemoteCandidate(told)
                                                                  : agent->setRemoteDescription(told);
        }
        return accepted;
    }

    direct::DirectICE link{ice()};
    // The factory stands before the agent that it creates, so the agent is destroyed first.
    std::unique_ptr<platform::IceAgents> realAgents = platform::makeNiceIceAgents();
    std::unique_ptr<platform::IceAgent> agent = realAgents->create({.bindAddress = "127.0.0.1"}, {});
};

struct SignalingRig : DirectRig {
    // The account is launched on first use only. A reader calls this again whenever it replaces a
    // signal that was closed.
    direct::DirectServices services() {
        if (!account.session) account.launch();
        return {queue, *account.session, *account.http, sockets, registry, ice()};
    }
    // Whether the socket is still open afterwards.
    bool deliver(std::string text) {
        // Holds on to the newest socket, so that the close code is asked of the one that got the
        // message, even if settling the queue leads to another. The queue is settled first, as the
        // reaction to a message may wait there.
        const auto socket = sockets.made.back();
        socket->receive(text);
        queue->settle();
        return !socket->closeCode;
    }

    const Url endpoint = Url::parse("https://service.invalid/").value();
    StandInService service{{.accountsRequired = false}};
    AccountRig account{queue, service};
    FakeWebSockets sockets;
    direct::DirectSessionRegistry registry;
};

// Doubled braces are how fmt writes a single one; the nonce is the base64 of 32 bytes.
const std::string challenge = fmt::format(R"({{"type":"challenge","nonce":"{}"}})", base64(secret));
constexpr std::string_view authenticated = R"({"type":"authenticated"})";

// The order matters: the challenge and its answer come first, then the peer with its epoch, and
// then the signal. The epoch and the number 1 used for sealing must agree with those in the JSON
// around the payload.
std::vector<Bytes> pairSignals() {
    const Bytes sealed = pairEnd(DirectIdentity::Role::client).sealSignal(descriptions()[0], epoch, 1);
    return texts(
        {challenge, authenticated, fmt::format(R"({{"type":"peer","epoch":"{}"}})", epoch),
         fmt::format(R"({{"type":"signal","epoch":"{}","sequence":1,"payload":"{}"}})", epoch, base64(sealed))});
}

struct PairSignalReader : SignalingRig {
    // The signal is made on the first message, and again after a message that closed its socket.
    // The conversation then goes on in the middle, so a fresh signal also meets messages that come
    // too early.
    bool read(ByteView text) {
        if (!signal) {
            signal.emplace(services(), endpoint, pairEnd(DirectIdentity::Role::host), std::nullopt);
            // The one description that may come out is the one that the client sealed; a spoiled
            // payload must be dropped before this.
            signal->onDescription = [](const std::string& plain) { EXPECT_EQ(toBytes(plain), descriptions()[0]); };
            signal->start();
        }
        if (!deliver(std::string(asText(text)))) signal.reset();
        return signal.has_value();
    }

    std::optional<direct::DirectSignal> signal;
};

struct OwnerSignalReader : SignalingRig {
    // Picks out just the request's id from what the host sent; a message without one gives an
    // empty string below.
    struct Publish {
        std::optional<std::string> requestID;
        WENDREL_FIELDS(requestID)
    };

    // A new signal has its publication queued and settled before the first message arrives, so
    // that there is something for the "stored" reply to answer.
    bool read(ByteView text) {
        if (!signal) {
            signal.emplace(services(), identity::DirectHostIdentity(secret), endpoint, id);
            signal->start();
            signal->publish({identity::DirectPairPublicKeys({id, id, secret})}, false, std::nullopt, [](bool) {});
            queue->settle();
        }
        // The id of a request is drawn at random, so the samples have a mark in its place.
        const std::vector<std::string>& sent = sockets.last().sent;
        // The newest message sent is the one looked at. If a mutant has lost the mark, nothing is
        // replaced and the reply names a request that was not made.
        const std::string request = sent.empty() ? "" : requireJson<Publish>(sent.back()).requestID.value_or("");
        if (!deliver(replacing(asText(text), "REQUEST", request))) signal.reset();
        return signal.has_value();
    }

    std::optional<direct::DirectHostSignal> signal;
};

// The signature covers the encoded text of the claims and not their raw bytes, so it has to be
// made after the encoding.
std::string signedGrant(ByteView claims) {
    const std::string payload = base64Url(claims);
    return payload + "." + base64Url(ed25519Sign(secret, asBytes(payload)));
}

std::string grantClaims() {
    return encodeJson(account::ConnectionGrant{"wendrel-grant-v1", id, id, id, 1'000, 1'060});
}

// Asks at time 1'010, which lies between the 1'000 and 1'060 of the sample. Whatever is admitted
// must expire after that moment and no later than 1'100, however the claims were changed.
bool admits(std::string_view token) {
    static const Bytes publicKey = ed25519PublicKey(secret);
    const auto grant = account::ConnectionGrant::decode(token, publicKey);
    if (!grant || !grant->permits(id, id, id, 1'010)) return false;
    EXPECT_TRUE(grant->exp > 1'010 && grant->exp <= 1'100);
    return true;
}

bool readGrantToken(ByteView token) {
    static const std::string genuine = signedGrant(asBytes(grantClaims()));
    // Spoiled tokens keep their old signature, so none but the genuine one may be admitted. Its 64
    // bytes are 512 bits: 85 characters hold 510 of them, and the last holds 2 and has 4 to spare.
    // An empty token is not admitted, so size() - 1 is never computed for it.
    const bool admitted = admits(asText(token));
    // The last character has spare bits, which spell the same signature.
    EXPECT_TRUE(!admitted ||
                (token.size() == genuine.size() && genuine.starts_with(asText(token.first(token.size() - 1)))));
    return admitted;
}

// The first call is made only to see that it copes with the body. The second decides: a body
// counts as refused when its error comes out as serviceUnavailable.
bool readRefusal(ByteView body) {
    wire::ConnectionServiceResponse::problem(503, asText(body));
    return account::errorCode({401, std::string(asText(body))}) != account::AccountError::serviceUnavailable;
}

// The query and the decoded form are computed for the sake of bad escapes. An address that parses
// must also be equal to itself after being written out and parsed again.
bool readAddress(ByteView text) {
    const std::optional<Url> url = Url::parse(asText(text));
    if (!url) return false;
    url->queryItems();
    url->decoded();
    EXPECT_EQ(Url::parse(url->text()), url);
    return true;
}

constexpr std::string_view manifest =
    R"({"schema":1,"version":"1.2.3","build":4,"releaseURL":"https://code.test/v1.2.3",
    "testFlightURL":"https://beta.test/join/abcd1234","host":{"version":"1.2.4","build":5},"informationURL":null})";

// A release may be withheld, but one that is given must link to the known prefix followed by its
// own version, whatever address the spoiled manifest holds.
void useManifest(const updates::AppRelease& record) {
    const updates::ReleaseAddresses addresses{"https://site.test/", "https://code.test/v", "beta.test"};
    if (const auto release = record.forApp(true, addresses)) {
        EXPECT_EQ(release->url(addresses), addresses.releasePagePrefix + release->version);
    }
}

}  // namespace

std::vector<Parser> serviceParsers() {
    // The name starts with a letter of two bytes, so that taking the initial has to respect whole
    // characters.
    const account::AccountLogin login{{id},   "access", "refresh",
                                      1.8e12, "user",   account::AccountProfile{"éva", "e@a.test"}};
    // The two grant entries divide the work: spoiled tokens test the signature, while spoiled
    // claims are signed afresh and so reach the checks behind it.
    return {
        {"streamSegments", segments(), stateful<SegmentReader>},
        {"linkDatagrams", linkDatagrams(), stateful<LinkReader>},
        {"descriptions", descriptions(), stateful<DescriptionReader>},
        {"pairSignaling", pairSignals(), stateful<PairSignalReader>},
        {"ownerSignaling", texts({challenge, authenticated, R"({"type":"stored","requestID":"REQUEST","expires":1})"}),
         stateful<OwnerSignalReader>},
        {"grantToken", texts({signedGrant(asBytes(grantClaims()))}), stateless(readGrantToken)},
        {"grantClaims", texts({grantClaims()}), stateless([](ByteView claims) { return admits(signedGrant(claims)); })},
        jsonParser<account::AccountLogin>("login", encodeJson(login),
                                          [](const account::AccountLogin& message) {
                                              if (message.profile) message.profile->initial();
                                          }),
        {"serviceRefusal", texts({R"({"error":"sign_in_required"})"}), stateless(readRefusal)},
        {"address", texts({"wendrel://user@[::1]:8443/sign-in?code=a%20b&state=1#top"}), stateless(readAddress)},
        jsonParser<updates::AppRelease>("manifest", manifest, useManifest),
    };
}

}  // namespace wendrel::test

// What a registered device can say to a whole host, where the numbers reach the X server and the encoders.
#include <gtest/gtest.h>

#include "audio/microphone_packets.h"
#include "hostile/parsers.h"
#include "support/host/local_host.h"
#include "support/input_encoding/input_encoding.h"

namespace wendrel::test {
namespace {

using wire::PacketKind;

struct ServingHost {
    // Whatever came before, an ordinary session starts.
    ~ServingHost() { EXPECT_NO_THROW(host.connect(device)); }

    LocalHost host;
    identity::DeviceCredential device = host.registerDevice();
};

Bytes sessionHelloSample() {
    wire::ClientHello hello = sessionHello();
    hello.display = {"client", "Tablet", 1280, 720, 2, 60};
    hello.streamDisplayLimit = {1280, 720};
    hello.frameRate = hello.maximumFrameRate = 60;
    hello.maximumWidth = 640;
    hello.videoBitrate = 8'000'000;
    return toBytes(encodeJson(hello));
}

struct HelloReader : ServingHost {
    bool read(ByteView message) {
        const auto hello = decodeJson<wire::ClientHello>(message);
        if (!hello || hello->mode != wire::HelloMode::session) return false;
        std::atomic<bool> hasPicture = false;
        const bool accepted = passes<Refused>([&] {
            const auto client = host.connect(device, {.hello = *hello, .onFrame = [&](auto) { hasPicture = true; }});
            EXPECT_TRUE(host.runUntil([&] { return hasPicture || client->control().closed(); }));
        });
        EXPECT_TRUE(host.becomesIdle());
        return accepted;
    }
};

// The kind, then the payload.
std::vector<Bytes> sessionPackets() {
    std::vector<Bytes> packets;
    const auto add = [&](PacketKind kind, ByteView payload) {
        append(packets.emplace_back(Bytes{static_cast<std::uint8_t>(kind)}), payload);
    };
    for (const wire::RemoteInput& event : {moveTo(0.5, 0.25), moveBy(3, 4), scrollBy(1, 20, 1), buttonInput(0, true),
                                           keyInput(4, true, 1), textInput("é한"), pasteInput("text")}) {
        add(PacketKind::input, asBytes(encodeJson(event)));
    }
    add(PacketKind::releaseInput, Bytes(8, 0));
    add(PacketKind::sessionMenuState, asBytes(R"({"showMenu":true,"playAudio":false,"videoDiagnostics":true})"));
    add(PacketKind::mediaReady, asBytes(R"({"transport":"udp"})"));
    add(PacketKind::videoResync, Bytes{1, 0, 0, 0, 1});
    add(PacketKind::microphone, microphonePackets(1)[0]);
    add(PacketKind::clipboard, asBytes(R"({"text":"copied"})"));
    return packets;
}

struct PacketReader : ServingHost {
    bool read(ByteView packet) {
        if (packet.empty()) return false;
        if (!client) {
            // Without datagrams, input need not wait its turn.
            SessionOptions options;
            options.hello.inputDatagram = false;
            options.hello.maximumWidth = 640;
            client = host.connect(device, options);
        }
        client->control().wire()->send(PacketKind{packet[0]}, packet.subspan(1));
        runFor(host.loop(), 2ms);
        if (client->control().closed()) client.reset();
        return client != nullptr;
    }

    std::unique_ptr<SessionClient> client;
};

}  // namespace

std::vector<Parser> wholeHostParsers() {
    return {
        {"sessionHello", {sessionHelloSample()}, stateful<HelloReader>, 20},
        {"sessionPackets", sessionPackets(), stateful<PacketReader>, 300},
    };
}

}  // namespace wendrel::test

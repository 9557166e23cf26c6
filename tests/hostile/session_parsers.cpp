// What a client sends: control frames and messages, sealed datagrams, input, audio and video feedback.
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "audio/audio_packet_reorder.h"
#include "audio/audio_stream_decoder.h"
#include "audio/microphone_packets.h"
#include "hostile/parsers.h"
#include "identity/device_authentication.h"
#include "input/fake_cursor.h"
#include "input/input_controller.h"
#include "input/input_receive_window.h"
#include "input/input_wire_codec.h"
#include "support/input_encoding/input_encoding.h"
#include "support/listed_displays.h"
#include "support/receiver/control_writers.h"
#include "transport/video_link.h"
#include "wire/hello.h"
#include "wire/labels.h"
#include "wire/packet.h"
#include "wire/session_menu.h"

namespace wendrel::test {
namespace {

using transport::VideoControl;
using transport::VideoDatagramCipher;

Bytes controlFrames() {
    Bytes stream = wire::PacketParser::frame(wire::PacketKind::hello, asBytes(R"({"mode":"preview"})"));
    append(stream, wire::PacketParser::frame(wire::PacketKind::keepAlive, {}));
    append(stream, wire::PacketParser::frame(wire::PacketKind::releaseInput, Bytes(8, 1)));
    return stream;
}

// However the stream is cut, the packets are the very bytes that came.
bool readFrames(ByteView stream) {
    return passes<wire::WireError>([&] {
        wire::PacketParser parser;
        Bytes again;
        for (const ByteView piece : {stream.first(stream.size() / 3), stream.subspan(stream.size() / 3)}) {
            for (const wire::Packet& packet : parser.feed(piece))
                append(again, parser.frame(packet.kind, packet.payload));
        }
        EXPECT_TRUE(asText(stream).starts_with(asText(again)));
    });
}

constexpr std::string_view hello = R"({"mode":"session","applicationLanguage":"ko","codecs":["av1","hevc"],
    "wireCompatibility":{"generation":1,"revision":1,"minimumPeerRevision":1},"frameRate":60,"maximumFrameRate":120,
    "display":{"id":"a","name":"b","pixelWidth":2732,"pixelHeight":2048,"scale":2,"refreshRate":120},
    "maximumWidth":1920,"streamDisplayLimit":{"width":1600,"height":900},"videoBitrate":8000000,"binaryInput":true})";

void useHello(const wire::ClientHello& message) {
    wire::WireCompatibility::current().compatibleWith(message.wireCompatibility);
    message.sessionLanguage();
    const auto size =
        wire::ScreenStreamSize::capture(3840, 2160, message.maximumWidth.value_or(3200), message.streamDisplayLimit);
    EXPECT_TRUE(size.width >= 2 && size.width <= 3840 && size.height >= 2 && size.height <= 2160);
    if (!message.display || !message.display->valid()) return;
    EXPECT_TRUE(message.display->initialVirtualMode().valid());
    EXPECT_GE(wire::DisplayFrameRate::target(message.frameRate, message.display->nativeFrameRate(), 60), 30);
}

VideoDatagramCipher cipher(bool host) {
    return {Bytes(32, 7), std::string(64, 'a'), host};
}

const std::vector<Bytes>& sealedDatagrams() {
    static const std::vector<Bytes> datagrams = [] {
        using enum VideoDatagramCipher::Kind;
        VideoDatagramCipher client = cipher(false);
        std::vector<Bytes> sealed;
        for (const auto kind : {ready, ping, microphone, input, videoControl})
            sealed.push_back(client.seal(kind, Bytes(20, 1)).value());
        return sealed;
    }();
    return datagrams;
}

// Only what the client sealed opens, and each only once.
struct DatagramReader {
    bool read(ByteView datagram) {
        const bool opened = host.open(datagram).has_value();
        EXPECT_EQ(opened, unseen.erase(toBytes(datagram)) == 1);
        return opened;
    }

    VideoDatagramCipher host = cipher(true);
    std::set<Bytes> unseen{sealedDatagrams().begin(), sealedDatagrams().end()};
};

std::vector<Bytes> videoControlMessages() {
    std::vector<transport::VideoPacketReceipt> receipts;
    for (std::uint64_t counter = 1; counter <= 40; ++counter) receipts.push_back({counter, 1'000 * counter});
    return {feedbackMessage({.frames = 30, .recovered = 2, .losses = 1, .rttMS = 20, .completeAgeMS = 30}),
            arrivalMessage(receipts), repairMessage({{1, 0, 0}, {2, 0, 3}, {3, 0, 0xFFFF}}),
            feedbackMessage({.frames = 30, .rttMS = 5, .completeAgeMS = 9, .processingMS = 12, .processingDepth = 1})};
}

// The messages reach a sender that is at work.
struct VideoControlReader {
    VideoControlReader() {
        link.sender->onMediaLimit = [](transport::VideoMediaLimit limit) {
            EXPECT_TRUE(limit.bitrate > 0 && limit.frameRate > 0 && limit.frameRate <= 60);
        };
        link.connect();
    }
    bool read(ByteView message) {
        link.sender->send(sampleFrame(++frames, 6'000, true));
        link.control(message.first(std::min(message.size(), VideoDatagramCipher::maximumPayloadBytes)));
        link.queue->advance(20ms);
        EXPECT_EQ(link.failures, 0);
        return VideoControl::Feedback::parse(message) || VideoControl::repairs(message) ||
               transport::VideoPacketFeedback::parse(message);
    }

    transport::VideoLink link;
    std::uint64_t frames = 0;
};

std::vector<Bytes> inputMessages(bool binary) {
    std::vector<input::InputMessage> messages;
    for (const wire::RemoteInput& event : {moveTo(0.5, 0.25), buttonInput(0, true), moveBy(3, -4), scrollBy(1.5, 20, 1),
                                           keyInput(4, true, 8), textInput("é한"), pasteInput("text")}) {
        messages.push_back(inputMessage(messages.size() + 1, event));
    }
    messages.push_back({.sequence = 8});
    messages.push_back(inputMessage(12, buttonInput(1, true)));
    messages.back().motion = motionRun(9, 11, moveBy(30, 40));
    std::vector<Bytes> encoded;
    for (const input::InputMessage& message : messages) encoded.push_back(encodeInput(message, binary));
    return encoded;
}

// Whatever comes, the stream has no gaps and the pointer stays on the shared display.
struct InputReader final : platform::EventPoster {
    bool isTrusted() override { return true; }
    void requestTrust() override {}
    std::unique_ptr<platform::MouseDevice> openMouse() override { return nullptr; }
    std::unique_ptr<platform::PointerTap> tapPointer(platform::PointerTap::Handler) override { return nullptr; }
    void post(const platform::InputEvent& event) override {
        if (const auto* pointer = std::get_if<platform::PointerEvent>(&event)) {
            const auto [x, y] = pointer->location;
            EXPECT_TRUE(x >= 100 && x <= 1100 && y >= 50 && y <= 550) << x << ", " << y;
        }
    }

    bool receive(ByteView payload, bool binary) {
        std::optional<input::InputMessage> message = input::InputWireCodec::decode(payload, binary);
        if (!message) return false;
        const std::uint64_t before = window.acknowledged();
        for (const input::InputMessage& ready : window.receive(std::move(*message))) {
            ready.event ? controller.apply(*ready.event) : controller.releaseAll();
        }
        EXPECT_GE(window.acknowledged(), before);
        EXPECT_LE(window.pendingCount(), window.capacity);
        return true;
    }
    // Without datagrams, events are applied as they come.
    bool read(ByteView payload) {
        const auto event = decodeJson<wire::RemoteInput>(payload);
        if (event) controller.apply(*event);
        return event.has_value();
    }

    FakeCursor cursor;
    ListedDisplays displays;
    input::InputReceiveWindow window{true};
    input::InputController controller{std::make_shared<ManualQueue>(), *this, cursor, displays};
};

Parser inputDatagrams(std::string name, bool binary) {
    return {std::move(name), inputMessages(binary), [binary] {
                return [reader = std::make_shared<InputReader>(), binary](ByteView bytes) {
                    return reader->receive(bytes, binary);
                };
            }};
}

std::vector<Bytes> inputEvents() {
    return texts({encodeJson(moveTo(0.5, 0.25)), encodeJson(buttonInput(2, true)), encodeJson(moveBy(3, 4)),
                  encodeJson(scrollBy(1, 20)), encodeJson(keyInput(57, true, 16)), encodeJson(textInput("a"))});
}

std::vector<Bytes> audioPackets() {
    std::vector<Bytes> packets = microphonePackets(4);
    packets.push_back(numbered(5, 2));
    packets.push_back(rawPacket(16, 2, 44'100));
    return packets;
}

struct AudioReader {
    bool read(ByteView packet) {
        bool heard = false;
        for (const auto& item : reorder.offer(toBytes(packet), now += 20ms)) {
            for (const audio::AudioBuffer& buffer : decoder.decodeBatch(item.data)) {
                heard = true;
                EXPECT_TRUE(buffer.sampleRate > 0 && buffer.frames() > 0);
                EXPECT_TRUE(std::ranges::all_of(buffer.samples, [](float sample) { return std::isfinite(sample); }));
            }
        }
        return heard;
    }

    Uptime now{};
    audio::AudioPacketReorder reorder;
    audio::AudioStreamDecoder decoder;
};

}  // namespace

std::vector<Parser> sessionParsers() {
    using namespace identity;
    const Uuid id = Uuid::parse("11111111-2222-4333-8444-555555555555").value();
    const Bytes proof(32, 9);
    return {
        {"controlFrames", {controlFrames()}, stateless(readFrames)},
        jsonParser<DeviceEnroll>("enroll", encodeJson(DeviceEnroll{id, "Tablet", "Mac (2)", proof, "grant"}),
                                 [](const DeviceEnroll& message) { wire::clientDeviceKind(message.model); }),
        jsonParser<DeviceAuthenticate>("authenticate",
                                       encodeJson(DeviceAuthenticate{id, proof, "Tablet", "Mac", "grant"})),
        jsonParser<DeviceConfirm>("confirm", encodeJson(DeviceConfirm{id, proof})),
        jsonParser<wire::ClientHello>("hello", hello, useHello),
        jsonParser<wire::MediaSelection>("mediaSelection", R"({"transport":"udp","audioDatagram":true})"),
        jsonParser<wire::SessionMenuState>(
            "sessionMenu", encodeJson(wire::SessionMenuState{
                               .requestID = id, .playAudio = true, .pointerStatus = wire::PointerLockStatus::menu})),
        jsonParser<wire::ClipboardTextPacket>("clipboard", R"({"text":"one\n\u00e9\ud83d\ude00"})"),
        {"sealedDatagrams", sealedDatagrams(), stateful<DatagramReader>},
        {"videoControl", videoControlMessages(), stateful<VideoControlReader>},
        inputDatagrams("binaryInput", true),
        inputDatagrams("jsonInput", false),
        {"unorderedInput", inputEvents(), stateful<InputReader>},
        {"microphone", audioPackets(), stateful<AudioReader>},
    };
}

}  // namespace wendrel::test

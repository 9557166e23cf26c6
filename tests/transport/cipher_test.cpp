/*
 * Pins the datagram format of the video cipher and the keys offered for the side channels, then
 * checks what an end must refuse to seal or open. The fixture makes a host and a client from one
 * secret and token. Each end numbers its own datagrams from 1 and remembers which counters of its
 * peer it has opened, so the order of calls within a test decides its results.
 */
#include <gtest/gtest.h>

#include "support/literals.h"
#include "transport/channel_offers.h"
#include "transport/video_datagram_cipher.h"
#include "wire/packet.h"

namespace wendrel::transport {
namespace {

using Kind = VideoDatagramCipher::Kind;

static_assert(!std::is_copy_constructible_v<VideoDatagramCipher> && !std::is_copy_assignable_v<VideoDatagramCipher>,
              "a copy would reuse nonces");

struct Cipher : testing::Test {
    const Bytes secret = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0"_hex;
    const std::string token = std::string(64, 'A');
    VideoDatagramCipher host{secret, token, true}, client{secret, token, false};
};

TEST_F(Cipher, MatchesThePublishedDatagrams) {
    // A datagram is one byte of kind, eight of counter with the highest first, the sealed payload
    // and a tag of 16, so these four bytes make 29.
    EXPECT_EQ(hex(*client.seal(Kind::ready, asBytes("WNV2"))),
              "0100000000000000018eb784448f018d47934729aaffa839e0a5218b6c");
    EXPECT_EQ(hex(*host.seal(Kind::pong, {})), "040000000000000001dc6bc7192fe7ae8cf2dd9398098dd3d3");
}

TEST_F(Cipher, EachOfferedChannelHasThePublishedKey) {
    wire::MediaOffer session{.token = token,
                             .udpPort = 1,
                             .key = secret,
                             .audioDatagram = true,
                             .audioPort = 2,
                             .microphoneDatagram = true,
                             .inputDatagram = true,
                             .microphonePort = 3,
                             .inputPort = 4,
                             .binaryInput = true};
    EXPECT_EQ(audioOffer(session),
              (wire::MediaOffer{token, 2, "5ae3c58aa0e4dd067d02360ae90e92db91622e57991193dcf2649d9c4eaeae47"_hex}));
    EXPECT_EQ(microphoneOffer(session),
              (wire::MediaOffer{token, 3, "390990d2281d0d4e6ba50592293d850e8272401797bb494f9a61f5be604b17cb"_hex}));
    EXPECT_EQ(inputOffer(session),
              (wire::MediaOffer{.token = token,
                                .udpPort = 4,
                                .key = "c98f79cb7d754d062484f742ff78ea10d0f3300b7c7bce84988fe1aa955485f0"_hex,
                                .binaryInput = true}));

    // Each offer loses one thing it needs: audio its flag while the port stays, the others their
    // port while the flag stays.
    session.audioDatagram = false;
    session.microphonePort = 0;
    session.inputPort.reset();
    EXPECT_FALSE(audioOffer(session) || microphoneOffer(session) || inputOffer(session));
}

TEST_F(Cipher, TrimsAZeroTailOnlyWhenItIsWorthIt) {
    // A trimmed payload keeps 26 to 1050 bytes. With 1051 filled, trimming would save only 63 of
    // 1114, so the packet goes whole.
    const struct { std::size_t filled, sent; } cases[] = {{0, 26}, {100, 100}, {1050, 1050}, {1051, 1114}};
    for (const auto& [filled, sent] : cases) {
        Bytes packet(filled, 1);
        packet.resize(1114);
        const Bytes datagram = *host.seal(Kind::nativeVideo, packet);
        EXPECT_EQ(datagram.size(), sent + 25);
        EXPECT_EQ(datagram[0], sent < 1114 ? 14 : 13);
        const auto opened = client.open(datagram).value();
        EXPECT_EQ(opened.kind, Kind::nativeVideo);
        EXPECT_EQ(opened.payload, packet);
        // Without restoring, the payload keeps its sent length. It is sealed afresh because a
        // datagram opens only once.
        EXPECT_EQ(client.open(*host.seal(Kind::nativeVideo, packet), false)->payload.size(), sent);
    }
}

TEST_F(Cipher, OpensEachCounterOnceWithinTheWindow) {
    std::vector<Bytes> numbered(1);
    while (numbered.size() <= 10'000) numbered.push_back(*client.seal(Kind::ping, {}));
    // The window spans 8192 counters: 1808 is 8191 behind 9999 and opens, but 8192 behind 10000,
    // whose slot it shares.
    EXPECT_TRUE(host.open(numbered[9'999]));
    EXPECT_TRUE(host.open(numbered[1'808]));
    EXPECT_FALSE(host.open(numbered[1'808]));
    EXPECT_TRUE(host.open(numbered[10'000])) << "it takes over that slot";
    EXPECT_FALSE(host.open(numbered[1'808])) << "forgotten, but behind the window";
    EXPECT_TRUE(host.open(numbered[1'809]));
}

TEST_F(Cipher, AForgeryLeavesTheWindowAlone) {
    const Bytes genuine = *client.seal(Kind::ready, asBytes("payload"));
    for (std::size_t at = 0; at < genuine.size(); ++at) {
        Bytes altered = genuine;
        // In the counter's top byte this claims a number far ahead. Moving the window there before
        // checking the tag would make the genuine datagram too old.
        altered[at] ^= 2;
        EXPECT_FALSE(host.open(altered)) << at;
        EXPECT_FALSE(host.open(ByteView(genuine).first(at))) << at;
    }
    EXPECT_FALSE(client.open(genuine)) << "reflected";
    EXPECT_TRUE(host.open(genuine));
}

TEST_F(Cipher, RefusesWhatIsOutOfBounds) {
    EXPECT_THROW(VideoDatagramCipher(Bytes(31), token, true), wire::WireError);
    EXPECT_THROW(VideoDatagramCipher(secret, token + "A", true), wire::WireError);
    EXPECT_FALSE(host.seal(Kind::input, Bytes(1151)));
    EXPECT_FALSE(host.seal(Kind::paddedNativeVideo, Bytes(25)));
    EXPECT_FALSE(host.seal(Kind::paddedNativeVideo, Bytes(1051)));
    // The refused seals above used up no counter.
    EXPECT_EQ(VideoDatagramCipher::counterOf(host.seal(Kind::input, Bytes(1150)).value()), 1u);
}

}  // namespace
}  // namespace wendrel::transport

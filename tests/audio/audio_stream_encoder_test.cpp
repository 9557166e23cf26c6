/*
 * Checks the sending side of the audio stream, from packet bytes down to the native Opus calls.
 * Frames at 48 kHz pile up in an encoder until 960 of them, 20 ms, fill one packet behind a
 * 13-byte header that ends in a sequence number. A buffer at 44.1 kHz goes out through AudioPacket
 * instead, whose 9-byte header has no number. An encoder keeps its staged frames and its counter
 * between calls, so the order of calls within a test is part of what it checks.
 */
#include "audio/audio_stream_encoder.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/literals.h"

namespace wendrel::audio {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

AudioBuffer steadyStereo(std::size_t frames, float level = 0, double rate = 48'000) {
    return {rate, 2, std::vector<float>(frames * 2, level)};
}

// Fits numbered packets only: at offset 9 a raw packet already holds its first sample.
std::vector<std::uint32_t> sequencesOf(const std::vector<Bytes>& packets) {
    std::vector<std::uint32_t> sequences;
    for (const Bytes& packet : packets) sequences.push_back(readUInt32(packet, 9));
    return sequences;
}

TEST(AudioStreamEncoder, CutsAnyBuffersIntoNumberedPacketsOfConstantSize) {
    AudioStreamEncoder encoder(2, false);
    EXPECT_TRUE(encoder.encode(steadyStereo(480)).empty());
    const auto first = encoder.encode(steadyStereo(480));
    ASSERT_EQ(first.size(), 1U);
    // Byte 0 is the Opus flag 0x80 plus 2 channels; 0xbb80 is 48,000 Hz, 0x3c0 is 960 frames, and
    // counting starts at 1.
    EXPECT_EQ(toBytes(ByteView(first[0]).first(13)), "820000bb80000003c000000001"_hex);
    // 96,000 bit/s is 12,000 bytes a second, so 20 ms takes 240 bytes, even for silence.
    EXPECT_EQ(first[0].size(), 13U + 96'000 / 8 / 50);
    EXPECT_EQ(WNOpusPacketFrames(&first[0][13], 240), 960);

    // 2,000 frames make two packets and leave 80 staged; 879 more reach only 959, so one last
    // frame completes packet 4.
    EXPECT_EQ(sequencesOf(encoder.encode(steadyStereo(2'000))), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_TRUE(encoder.encode(steadyStereo(879)).empty());
    EXPECT_EQ(sequencesOf(encoder.encode(steadyStereo(1))), std::vector<std::uint32_t>{4});
}

TEST(AudioStreamEncoder, FallsBackToRawPacketsAndDropsWhatWasStaged) {
    AudioStreamEncoder encoder(2, false);
    // Packet 1 leaves 900 frames staged. Had they survived the raw packet, the 959 frames after it
    // would complete a packet.
    encoder.encode(steadyStereo(960 + 900));
    const AudioBuffer otherRate = steadyStereo(100, 0.5F, 44'100);
    EXPECT_EQ(encoder.encode(otherRate), std::vector<Bytes>{AudioPacket::encode(otherRate).value()});
    EXPECT_TRUE(encoder.encode(steadyStereo(959)).empty());
    // Just over 200 ms at 48 kHz: nothing comes out, and the 959 frames staged before are lost
    // too. The next packet is still number 2, so neither raw nor dropped audio uses up a number.
    EXPECT_TRUE(encoder.encode(steadyStereo(9'601)).empty());
    EXPECT_TRUE(encoder.encode(steadyStereo(959)).empty());
    EXPECT_EQ(sequencesOf(encoder.encode(steadyStereo(1))), std::vector<std::uint32_t>{2});
}

TEST(AudioStreamEncoder, SanitisesSamplesBeforeOpusSeesThem) {
    // Each level gets a fresh encoder, because codec state and sequence number carry over and
    // would make equal input give different packets.
    const auto encoded = [](float level) { return AudioStreamEncoder(2, false).encode(steadyStereo(960, level)); };
    EXPECT_EQ(encoded(std::nanf("")), encoded(0));
    EXPECT_EQ(encoded(infinity), encoded(0));
    EXPECT_EQ(encoded(1.5F), encoded(1));
    // Without this, the comparisons above would also pass if the level never reached the bytes.
    EXPECT_NE(encoded(1), encoded(0));
}

TEST(AudioStreamEncoder, UsesTheVoiceSettingsForAMicrophone) {
    AudioStreamEncoder microphone(1, true);
    const auto packets = microphone.encode({48'000, 1, std::vector<float>(960)});
    ASSERT_EQ(packets.size(), 1U);
    EXPECT_EQ(packets[0][0], 0x81);
    EXPECT_EQ(packets[0].size(), 13U + 32'000 / 8 / 50);
    EXPECT_GT(microphone.codecDelayFrames(), AudioStreamEncoder(2, false).codecDelayFrames());
}

TEST(AudioPacket, SendsSamplesUnchangedAndSanitisesThemOnArrival) {
    const Bytes packet = AudioPacket::encode({44'100, 2, {0.5F, -2, infinity, 1}}).value();
    // The header is big-endian but samples are little-endian floats: 0.5 is 0x3f000000 and goes
    // out as 0000003f. Clamping -2 to -1 and zeroing infinity is left to decode.
    EXPECT_EQ(packet, "020000ac44000000020000003f000000c00000807f0000803f"_hex);
    const AudioBuffer decoded = AudioPacket::decode(packet).value();
    EXPECT_EQ(decoded.sampleRate, 44'100);
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.samples, (std::vector<float>{0.5F, -1, 0, 1}));

    EXPECT_FALSE(AudioPacket::encode({44'100.5, 1, {0}}));
    EXPECT_FALSE(AudioPacket::encode({48'000, 3, {0, 0, 0}}));
}

TEST(AudioPacket, RefusesMalformedPackets) {
    // The channel and rate rows carry exactly as many sample bytes as their headers announce, so
    // only the named field can cause the refusal.
    const struct {
        const char* why;
        Bytes packet;
    } cases[] = {
        {"cut header", "010000bb80000000"_hex},
        {"no frames", "010000bb8000000000"_hex},
        {"three channels", "030000bb8000000001000000000000000000000000"_hex},
        {"7,999 Hz", "0100001f3f0000000100000000"_hex},
        {"96,001 Hz", "01000177010000000100000000"_hex},
        {"a byte too few", "010000bb8000000001000000"_hex},
        {"a byte too many", "010000bb80000000010000000000"_hex},
    };
    for (const auto& [why, packet] : cases) EXPECT_FALSE(AudioPacket::decode(packet)) << why;
}

TEST(NativeOpus, RefusesSettingsOutOfRangeAndNullHandles) {
    EXPECT_FALSE(WNOpusEncoderCreate(3, 96'000, 0));
    EXPECT_FALSE(WNOpusEncoderCreate(2, 15'999, 0));
    EXPECT_FALSE(WNOpusEncoderCreate(2, 192'001, 0));
    EXPECT_FALSE(WNOpusDecoderCreate(0));

    const OpusEncoderHandle encoder(WNOpusEncoderCreate(1, 16'000, 1));
    EXPECT_EQ(WNOpusEncoderSetFEC(encoder.get(), 100, 1), 0);
    EXPECT_EQ(WNOpusEncoderSetFEC(encoder.get(), 101, 1), -1);

    std::vector<float> pcm(960);
    const OpusDecoderHandle decoder(WNOpusDecoderCreate(1));
    // A null packet of length 0 is how Opus is asked to conceal a loss, so it yields a full 960
    // frames, unlike a null handle.
    EXPECT_EQ(WNOpusDecode(decoder.get(), nullptr, 0, pcm.data(), 960), 960);
    EXPECT_EQ(WNOpusDecodeFEC(nullptr, nullptr, 0, pcm.data(), 960), -1);
    EXPECT_EQ(WNOpusEncode(nullptr, pcm.data(), 960, nullptr, 0), -1);
    EXPECT_EQ(WNOpusEncoderLookahead(nullptr), 0);
}

}  // namespace
}  // namespace wendrel::audio

/*
 * Plays sine tones through the desktop's sound server while a DesktopCapture records, then decodes
 * the captured Opus packets and counts those that carry the expected pitch. The capture keeps its
 * whole packet history, so a count covers everything heard since the fixture was built. Tests
 * therefore use a different pitch for each stage.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "audio/audio_stream_encoder.h"
#include "desktop_capture.h"
#include "support/commands.h"
#include "support/temporary_folder.h"
#include "support/waiting.h"

namespace wendrel::capture {
namespace {

using Reports = DesktopCapture::Reports;

// At 48 kHz this is 20 ms, hence fifty packets a second.
constexpr int packetFrames = 960;

// The pitch of the left channel in each packet, from its first and last rising zero crossing; 0 for silence.
std::vector<double> pitchesOf(const std::vector<Bytes>& packets) {
    // One decoder serves the whole list, because Opus carries state from packet to packet; the
    // packets must be in capture order.
    const audio::OpusDecoderHandle decoder(audio::WNOpusDecoderCreate(2));
    std::vector<double> pitches;
    for (const Bytes& packet : packets) {
        const ByteView opus = ByteView(packet).subspan(audio::AudioStreamEncoder::headerSize);
        std::vector<float> pcm(2 * packetFrames);
        EXPECT_EQ(audio::WNOpusDecode(decoder.get(), opus.data(), opus.size(), pcm.data(), packetFrames), packetFrames);
        std::vector<int> crossings;
        for (int frame = 1; frame < packetFrames; ++frame) {
            if (pcm[2 * frame - 2] < 0 && pcm[2 * frame] >= 0) crossings.push_back(frame);
        }
        // Two crossings are needed, or the division below would have no distance to divide by. At
        // 440 Hz a period is about 109 frames, so nine crossings span eight periods, some 873
        // frames: 48,000 * 8 / 873 is about 439.9.
        const bool audible = std::ranges::max(pcm) > 0.2 && crossings.size() > 1;
        pitches.push_back(audible ? 48'000.0 * (crossings.size() - 1) / (crossings.back() - crossings.front()) : 0);
    }
    return pitches;
}

class AudioOnDesktop : public testing::Test {
protected:
    // At 44.1 kHz, so that the server has to convert.
    void play(double pitch, Seconds duration) {
        std::vector<float> samples(static_cast<std::size_t>(44'100 * duration.count()));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * pitch * i / 44'100));
        }
        replaceFile(folder / "tone", {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)});
        test::runCommand({"paplay", "--raw", "--format=float32le", "--rate=44100", "--channels=1", folder / "tone"});
    }

    // Accepts one percent either way, 435.6 to 444.4 for 440; silence, reported as 0, never
    // matches.
    std::ptrdiff_t packetsAt(double pitch) {
        return std::ranges::count_if(pitchesOf(capture.reports().audio),
                                     [&](double heard) { return std::abs(heard - pitch) < pitch / 100; });
    }

    // Repeats the tone until five packets match, adding up matches from all attempts. One 300 ms
    // tone fills about fifteen packets.
    bool comesThrough(double pitch) {
        return test::waitUntil([&] {
            play(pitch, 300ms);
            return packetsAt(pitch) >= 5;
        });
    }

    test::TemporaryFolder folder;
    DesktopCapture capture{{.maxWidth = 480, .includeAudio = true}};
};

TEST_F(AudioOnDesktop, AToneComesBackAtItsPitchInFiftyPacketsASecond) {
    ASSERT_TRUE(capture.waitFor([](const Reports& reports) { return !reports.audio.empty(); }));
    play(440, 2s);
    // The first and the last packet are part silence.
    EXPECT_TRUE(test::waitUntil([&] { return packetsAt(440) >= 94; })) << packetsAt(440);
    // Two seconds fill 100 packets, or touch 101 if the tone starts inside one; more would mean
    // repeated audio.
    EXPECT_LE(packetsAt(440), 101);

    const std::vector<Bytes> packets = capture.reports().audio;
    EXPECT_EQ(readUInt32(packets.back(), 9), packets.size());
}

TEST_F(AudioOnDesktop, FollowsTheDefaultOutputAndOutlivesTheSoundServer) {
    ASSERT_TRUE(comesThrough(500));
    test::runCommand({"pactl", "load-module", "module-null-sink", "sink_name=headphones", "norewinds=1"});
    test::runCommand({"pactl", "set-default-sink", "headphones"});
    EXPECT_TRUE(comesThrough(700));

    test::runCommand({"pactl", "exit"});
    std::optional<test::BackgroundCommand> server;
    // The old server must stop answering first, or the next wait would succeed against it.
    ASSERT_TRUE(test::waitUntil([&] { return test::runCommand({"pactl", "info"}).status != 0; }));
    ASSERT_TRUE(test::waitUntil([&] {
        if (!server || !server->process().running()) server.emplace(std::vector<std::string>{"pulseaudio"});
        return test::runCommand({"pactl", "info"}).status == 0;
    }));
    EXPECT_TRUE(comesThrough(900));
    EXPECT_TRUE(capture.reports().errors.empty());
}

}  // namespace
}  // namespace wendrel::capture

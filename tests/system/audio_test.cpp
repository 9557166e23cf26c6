#include <csignal>

#include <gmock/gmock.h>

#include "audio/audio_stream_encoder.h"
#include "base/text.h"
#include "platform/virtual_audio.h"
#include "support/sound.h"
#include "system/running_host.h"

namespace wendrel {
namespace {

using wire::PacketKind;

constexpr double tonePitch = 440;

std::string defaultDevices() {
    return test::pactl({"get-default-sink"}) + " " + test::pactl({"get-default-source"});
}

class AudioOnDesktop : public test::RunningHost {
protected:
    bool demand(test::SessionClient& client) {
        return client.control().expect<wire::MicrophoneDemand>(PacketKind::microphoneDemand).active;
    }

    // At the pace of a real microphone.
    void speak(test::SessionClient& client, const std::function<bool()>& enough) {
        const Seconds packetTime = 20ms;
        const test::Samples second = test::tone(tonePitch, 1s);
        std::size_t at = 0;
        const Timer speaking = loop->every(packetTime, [&] {
            const auto first = second.begin() + static_cast<std::ptrdiff_t>(at);
            for (const Bytes& packet :
                 microphone.encode({test::soundRate, 1, {first, first + audio::AudioStreamEncoder::frames}})) {
                client.sendMicrophone(packet);
            }
            at = (at + audio::AudioStreamEncoder::frames) % second.size();
        });
        EXPECT_TRUE(test::runUntil(*loop, enough));
    }

    const std::string originalDevices = defaultDevices();
    audio::AudioStreamEncoder microphone{1, true};
};

TEST_F(AudioOnDesktop, SoundPlaysOnTheClientAloneUnlessTheUserSaysOtherwise) {
    const test::AudioServerProcess drivers;
    for (const bool exclusive : {true, false}) {
        test::hostDefaults().set("wendrel.exclusiveAudio", exclusive);
        start();
        auto client = connect();
        const test::Recorder speaker(std::string(test::standInSpeaker) + ".monitor");
        const test::TonePlayer player(tonePitch);
        EXPECT_NEAR(listen(*client, &test::SessionClient::Audio::byDatagram), tonePitch, 5);
        ASSERT_TRUE(test::waitUntil([&] { return speaker.recordedTime() > 0.5s; }));
        EXPECT_EQ(test::audibleTime(speaker.samples()) == 0s, exclusive);

        client.reset();
        EXPECT_TRUE(test::waitUntil([&] { return defaultDevices() == originalDevices; }));
    }
}

TEST_F(AudioOnDesktop, TheClientsMicrophoneIsHeardOnlyWhileItIsAllowed) {
    const test::AudioServerProcess drivers;
    start();
    const auto client = connect();
    {
        const test::Recorder eavesdropper{std::string(platform::virtualMicrophone::uid)};
        speak(*client, [&] { return eavesdropper.recordedTime() > 0.6s; });
        EXPECT_EQ(test::audibleTime(eavesdropper.samples()), 0s);
        EXPECT_FALSE(client->control().take(PacketKind::microphoneDemand));
    }

    client->report({.microphoneAllowed = true});
    ASSERT_TRUE(
        test::waitUntil([] { return test::pactl({"get-default-source"}) == platform::virtualMicrophone::uid; }));
    {
        const test::Recorder application;
        EXPECT_TRUE(demand(*client));
        speak(*client, [&] { return test::audibleTime(application.samples()) > 0.6s; });
        EXPECT_NEAR(test::pitch(application.samples()), tonePitch, 5);
    }
    EXPECT_FALSE(demand(*client));

    host->process().signal(SIGKILL);
    EXPECT_TRUE(test::waitUntil([&] { return defaultDevices() == originalDevices; })) << defaultDevices();
    host.reset();
}

TEST_F(AudioOnDesktop, VideoAndInputGoOnWithoutTheSoundServer) {
    start();
    test::Painter painter;
    painter.answerKeyPresses();
    const auto client = connect();
    ::kill(std::stoi(readFile(Path(environmentValue("WENDREL_DESKTOP_DIR")) / "pulseaudio.pid").value()), SIGKILL);
    expectKeyToChangePicture(*client, painter);
}

}  // namespace
}  // namespace wendrel

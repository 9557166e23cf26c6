/*
 * Starts a ScreenCapture on fake platform parts and a manual queue, then checks what it asked of
 * them. The fixture's start builds a capture, awaits its session info and gathers audio packets.
 * The fakes keep the last configuration and the handlers they were given, so a test can push sound
 * or a frame through them and later see whether they were cleared.
 */
#include "capture/screen_capture.h"

#include <gtest/gtest.h>

#include "audio/audio_packet.h"
#include "fakes.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

namespace wendrel::capture {
namespace {

// One object fills three roles, so a single place shows both streams. An empty handler means that
// no stream was opened or that its Handle has run the clearing callback. Those callbacks hold a
// bare this, so the object must outlive the Handles it gives out.
struct FakeSources final : platform::Machine, platform::ScreenSource, platform::SystemAudioSource {
    platform::MachineFacts facts() const override { return {.name = "Desk"}; }
    bool isAllowed() override { return true; }
    std::vector<platform::DisplayID> shareableDisplays() override { return shareable; }

    Handle stream(const platform::ScreenStreamConfiguration& wanted, Handlers handlers) override {
        configuration = wanted;
        screen = std::move(handlers);
        return Handle([this] { screen = {}; });
    }
    Handle stream(int, int, std::function<void(platform::AudioBuffer)> deliver) override {
        sound = std::move(deliver);
        return Handle([this] { sound = {}; });
    }

    std::vector<platform::DisplayID> shareable{7};
    platform::ScreenStreamConfiguration configuration;
    Handlers screen;
    std::function<void(platform::AudioBuffer)> sound;
};

class ScreenCaptureStart : public testing::Test {
protected:
    ScreenCaptureStart() { displays->displays = {{.id = 7, .mode = {1, 1'366, 1'024, 2'732, 2'048, 60}}}; }

    wire::SessionInfo start(const CaptureRequest& request) {
        // Lets go of the previous capture before the next is built, so that two never share the
        // fakes. The new one is stored before it starts, which lets a test still call it after a
        // failed start.
        capture.reset();
        capture = std::make_shared<ScreenCapture>(CapturePlatform{sources, displays, sources, sources, compressor},
                                                  queue, queue);
        capture->onAudio = [this](Bytes packet) { packets.push_back(std::move(packet)); };
        return test::await(*queue, capture->start(request));
    }

    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
    std::shared_ptr<FakeDisplays> displays = std::make_shared<FakeDisplays>();
    std::shared_ptr<FakeCompressor> compressor = std::make_shared<FakeCompressor>();
    std::shared_ptr<ScreenCapture> capture;
    std::vector<Bytes> packets;
};

TEST_F(ScreenCaptureStart, FitsTheStreamToTheDisplayAndTheLimits) {
    // The 2'732 x 2'048 display is scaled to the 1'920 limit: 1'920 * 2'048 / 2'732 is about
    // 1'439.3, and the expected height is the even number below, 1'438. The rate is capped at 240
    // and the bitrate at 80'000'000.
    const wire::SessionInfo info = start({.displayID = 7, .maxWidth = 1'920, .fps = 500, .bitrate = 100'000'000});
    EXPECT_EQ(std::tuple(info.version, info.name, info.pixelWidth, info.pixelHeight, info.pointWidth, info.pointHeight),
              std::tuple(4, "Desk", 1'920, 1'438, 1'366, 1'024));
    EXPECT_EQ(std::pair(sources->configuration.width, sources->configuration.height), std::pair(1'920, 1'438));
    EXPECT_EQ(std::pair(compressor->fps, compressor->bitrate), std::pair(240, 80'000'000));
    EXPECT_FALSE(sources->sound);

    // The lower bounds: 10 fps is raised to 30, and the stream's frame interval follows the raised
    // rate, not the request.
    start({.displayID = 7, .fps = 10, .bitrate = 100'000, .includeWindowShadows = true});
    EXPECT_EQ(std::pair(compressor->fps, compressor->bitrate), std::pair(30, 500'000));
    EXPECT_EQ(sources->configuration.minimumFrameInterval, Seconds(1.0 / 30));
    EXPECT_TRUE(sources->configuration.includeWindowShadows);

    start({.displayID = 7, .fps = 61});
    EXPECT_EQ(sources->configuration.minimumFrameInterval, 0s);
}

TEST_F(ScreenCaptureStart, LeavesNothingRunningWhenItFails) {
    EXPECT_EQ(failureOf([&] { start({.displayID = 8}); }), "Capture 1");
    sources->shareable.clear();
    EXPECT_EQ(failureOf([&] { start({.displayID = 7, .includeAudio = true}); }), "Capture 2");
    compressor->prepareStatus = -5;
    // The shareable list is still empty here, yet the compressor's error is the one reported, so
    // its preparation has to come before the check that gives "Capture 2".
    EXPECT_EQ(failureOf([&] { start({.displayID = 7}); }), "WendrelHardwareHEVC -5");

    // After a failed start these calls must still be harmless and must not open a stream.
    capture->resumeVideo();
    capture->setNetworkMediaLimit({30, 1'000'000});
    test::await(*queue, capture->stop());
    EXPECT_FALSE(sources->screen.sample);
    EXPECT_FALSE(sources->sound);
}

TEST_F(ScreenCaptureStart, SendsRawAudioWithoutOpusAndNotesInputUntilStopped) {
    start({.displayID = 7, .includeAudio = true});
    const platform::AudioBuffer buffer{48'000, 2, {0.25F, -0.25F}};
    sources->sound(buffer);
    EXPECT_EQ(capture->lastInputActivityTime(), std::nullopt);
    for (int i = 0; i < 3; ++i) {
        queue->advance(1ms);
        capture->noteInputActivity();
        EXPECT_EQ(capture->lastInputActivityTime(), queue->now());
    }
    EXPECT_EQ(packets, std::vector<Bytes>{audio::AudioPacket::encode(buffer).value()});

    // Gives the capture a frame and a resume just before stopping, so stop has video work to clear
    // up: no compressor handler may remain.
    sources->screen.sample({makeImage(64, 64)});
    capture->resumeVideo();
    test::await(*queue, capture->stop());
    EXPECT_TRUE(compressor->handlers.empty());
    EXPECT_FALSE(sources->screen.sample);
    EXPECT_FALSE(sources->sound);
}

}  // namespace
}  // namespace wendrel::capture

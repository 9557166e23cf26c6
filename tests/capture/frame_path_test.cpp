#include "capture/frame_path.h"

#include <map>

#include <gmock/gmock.h>

#include "fakes.h"
#include "support/manual_queue.h"
#include "wire/language.h"

namespace wendrel::capture {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Works on one frame, until the test lets it finish.
struct FakeEncoder final : CaptureVideoEncoder {
    bool encode(const platform::PixelBuffer&, std::uint64_t sequence, bool keyframe, std::uint64_t captureID,
                std::optional<RestAllowance> rest) override {
        if (broken) throw Error("Fake", -42);
        if (current) return false;
        if (rest) restFrames.push_back(captureID);
        if (rest) allowances.push_back(*rest);
        rested_ = rest && rests;
        asksAgain_ = (rest || changesOwe) && restsAgain > 0;
        if (asksAgain_) --restsAgain;
        current = {.sequence = sequence, .keyframe = keyframe, .bytes = Bytes(frameSize), .captureID = captureID};
        if (keyframe) current->format = format;
        return true;
    }
    bool setAverageBitrate(int bitsPerSecond) override {
        if (takesBitrates) bitrate = bitsPerSecond;
        return takesBitrates;
    }
    void stop() override { stopped = true; }
    bool hardware() const override { return false; }
    std::optional<std::size_t> restNeeds() const override {
        return asksAgain_ ? std::optional(neededBytes) : std::nullopt;
    }
    // Ends the frame in the encoder as its output would.
    void finish() {
        auto frame = std::exchange(current, std::nullopt);
        if (!frame) return;
        if (std::exchange(rested_, false)) return onRested();
        onOutput(std::move(*frame));
    }

    std::optional<transport::VideoFrame> current;
    std::size_t restsAgain = 0;             // how many frames of the rest yet ask for another
    std::vector<std::uint64_t> restFrames;  // the samples of accepted frames of the rest
    std::vector<RestAllowance> allowances;  // what each of them might spend
    bool rests = false;                     // frames of the rest find the picture right and code nothing
    bool changesOwe = false;                // frames of a change leave a rest owed too
    std::size_t neededBytes = 0;            // what the next of them needs
    wire::VideoFormat format;
    std::size_t frameSize = 1'000;
    int bitrate = 0;
    bool takesBitrates = true;
    bool broken = false;
    bool stopped = false;

private:
    bool asksAgain_ = false;
    bool rested_ = false;
};

class CaptureFramePath : public testing::Test {
protected:
    void SetUp() override { open(); }

    void open(wire::VideoCodec codec = wire::VideoCodec::hevc, std::uint64_t lastSequence = 0,
              int bitrate = 15'000'000) {
        const CaptureCallbacks callbacks{
            .onVideo =
                [this](const transport::VideoFrame& frame) {
                    events.push_back((frame.keyframe ? "key " : "frame ") + std::to_string(frame.sequence) +
                                     " of sample " + std::to_string(frame.captureID));
                    return accepting;
                },
            .canSubmitVideo = [this] { return !blocked; },
            .onFormat = [this](const wire::VideoFormat&) { events.emplace_back("format"); },
            .onStatistics = [this](const wire::VideoStatistics& report) { reports.push_back(report); },
            .onError = [this](const std::string& text) { events.push_back(text); }};
        path =
            std::make_shared<FramePath>(queue, FramePath::Settings{codec, 60, bitrate, lastSequence}, callbacks, audio);
        path->attach(encoder);
    }

    void capture(std::optional<std::vector<platform::Rect>> dirtyRects = std::nullopt) {
        path->receive({image, queue->now(), std::move(dirtyRects)});
    }

    void finishFrame() {
        encoder->finish();
        queue->settle();
    }

    // What the session has heard since the last time, once the encoder has finished its frame.
    std::vector<std::string> heard() {
        finishFrame();
        return std::exchange(events, {});
    }

    void sendOpeningKeyframe() {
        capture();
        path->resume();
        heard();
        queue->advance(20ms);
    }

    // A screen that changes all the time. Gives the number of frames that went out.
    std::size_t animate(Seconds duration) {
        for (const Uptime end = queue->now() + duration; queue->now() < end; queue->advance(1ms)) {
            capture();
            finishFrame();
        }
        return heard().size();
    }

    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
    std::shared_ptr<SystemAudioPath> audio = std::make_shared<SystemAudioPath>(queue, true, nullptr);
    platform::PixelBuffer image = makeImage(200, 200);
    std::shared_ptr<FramePath> path;
    std::vector<std::string> events;
    std::vector<wire::VideoStatistics> reports;
    bool accepting = true;
    bool blocked = false;
};

TEST_F(CaptureFramePath, HoldsTheNewestSampleUntilResumedAndThenUntilItsSlot) {
    capture();
    capture();
    path->setNetworkMediaLimit({10, 500'000});
    queue->advance(100ms);
    EXPECT_THAT(heard(), IsEmpty());
    path->resume();
    EXPECT_THAT(heard(), ElementsAre("format", "key 1 of sample 2"));

    capture();
    capture();
    queue->advance(16ms);
    EXPECT_THAT(heard(), IsEmpty());
    queue->advance(1ms);
    EXPECT_THAT(heard(), ElementsAre("frame 2 of sample 4"));
    path->resubmit();
    queue->advance(5s);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(reports, IsEmpty());
}

TEST_F(CaptureFramePath, CountsEachSampleLostToABusyEncoderOnce) {
    capture();
    path->resume();
    path->requestKeyframe();
    queue->advance(60ms);  // refused, but this sample is in the encoder already
    capture();
    for (int i = 0; i < 5; ++i) path->resubmit();
    capture();
    queue->advance(1s);
    path->resubmit();
    EXPECT_EQ(reports.at(0).droppedFrames, 1);

    EXPECT_THAT(heard(), ElementsAre("format", "key 1 of sample 1"));
    EXPECT_THAT(heard(), ElementsAre("key 2 of sample 3")) << "the request outlives the refusals";
}

TEST_F(CaptureFramePath, AnswersABurstOfKeyframeRequestsWithOne) {
    sendOpeningKeyframe();
    for (int i = 0; i < 10; ++i, queue->advance(1ms)) path->requestKeyframe();
    path->noteInputActivity();
    queue->advance(39ms);
    EXPECT_THAT(heard(), IsEmpty());
    queue->advance(2ms);
    EXPECT_THAT(heard(), ElementsAre("key 2 of sample 1"));

    encoder->format.pps = {1};
    path->requestKeyframe();
    capture();
    EXPECT_THAT(heard(), ElementsAre("format", "key 3 of sample 2"));
    queue->advance(1s);
    EXPECT_THAT(heard(), IsEmpty());
}

TEST_F(CaptureFramePath, FollowsALostFrameWithAKeyframe) {
    sendOpeningKeyframe();
    accepting = false;
    capture();
    EXPECT_THAT(heard(), ElementsAre("frame 2 of sample 2"));
    accepting = true;
    path->resubmit();
    EXPECT_THAT(heard(), ElementsAre("key 3 of sample 2"));

    encoder->onDropped();
    queue->advance(1s);
    EXPECT_THAT(heard(), ElementsAre("key 4 of sample 2"));
}

TEST_F(CaptureFramePath, WakesFromIdleForInputAndForDamageThatItCannotJudge) {
    sendOpeningKeyframe();
    const auto isSentAtOnceWhenIdle = [&](const std::function<void()>& event) {
        queue->advance(1s);
        heard();
        capture({{{0, 0, 1, 1}}});
        heard();
        event();
        return !heard().empty();
    };
    const auto specks = [](std::size_t count) { return std::vector<platform::Rect>(count, {0, 0, 1, 1}); };
    EXPECT_FALSE(isSentAtOnceWhenIdle([&] { capture(specks(256)); }));
    EXPECT_TRUE(isSentAtOnceWhenIdle([&] { capture(specks(257)); }));
    EXPECT_TRUE(isSentAtOnceWhenIdle([&] {
        capture(specks(1));
        path->noteInputActivity();
    }));
}

TEST_F(CaptureFramePath, AppliesAMediaLimitAndReportsOnceASecond) {
    sendOpeningKeyframe();
    path->setNetworkMediaLimit({20, 4'000'000});
    EXPECT_EQ(encoder->bitrate, 12'000'000);
    animate(1s);
    for (int i = 0; i < 25; ++i) audio->receive({48'000, 2, std::vector<float>(2 * 960)});
    EXPECT_NEAR(animate(1s), 20, 1);

    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].audioPacketsPS, 0);
    const wire::VideoStatistics report = reports[1];
    EXPECT_EQ(report.bitrate, 4'000'000);
    EXPECT_EQ(report.fps, 60);
    EXPECT_NEAR(report.sentFPS, 20, 1.1);
    EXPECT_NEAR(report.sentMbps, 0.16, 0.01);
    EXPECT_NEAR(report.captureFPS.value(), 1'000, 2);
    EXPECT_NEAR(report.audioPacketsPS.value(), 25, 0.1);
    EXPECT_EQ(report.encoderOutputFPS, std::nullopt);

    encoder->takesBitrates = false;
    path->setNetworkMediaLimit({40, 1'000'000});
    EXPECT_NEAR(animate(1s), 40, 1);
    EXPECT_EQ(reports.back().bitrate, 4'000'000);
}

TEST_F(CaptureFramePath, SlowsAnAV1EncoderThatOvershootsIntoAFullTransport) {
    open(wire::VideoCodec::av1);
    sendOpeningKeyframe();
    encoder->frameSize = 100'000;
    for (int step = 0; step < 2'500; ++step, queue->advance(1ms)) {
        capture();
        blocked = true;
        finishFrame();
        blocked = false;
    }
    heard();
    const std::size_t frames = animate(1s);
    EXPECT_LT(frames, 50U);
    EXPECT_NEAR(reports.back().encoderOutputFPS.value(), frames, 1);
}

// A sample in which nothing changed says that the screen is at rest, and only the frame of that sample is a frame of
// the rest.
TEST_F(CaptureFramePath, RestsAV1OnTheSampleAtRestAlone) {
    const std::vector<platform::Rect> changed{{0, 0, 10, 10}}, unchanged;
    open(wire::VideoCodec::av1);
    sendOpeningKeyframe();
    capture(changed);
    capture(unchanged);  // while the encoder is busy
    capture(changed);
    EXPECT_THAT(heard(), ElementsAre("frame 2 of sample 2"));
    queue->advance(20ms);
    EXPECT_THAT(heard(), ElementsAre("frame 3 of sample 4"));
    EXPECT_THAT(encoder->restFrames, IsEmpty());

    queue->advance(20ms);
    capture(unchanged);
    EXPECT_THAT(heard(), ElementsAre("frame 4 of sample 5"));
    queue->advance(1s);
    EXPECT_THAT(heard(), IsEmpty()) << "rested once";
    EXPECT_THAT(encoder->restFrames, ElementsAre(5));

    open();
    sendOpeningKeyframe();
    capture(changed);
    capture(unchanged);
    heard();
    queue->advance(1s);
    heard();
    EXPECT_THAT(encoder->restFrames, ElementsAre(5)) << "HEVC";
}

// A sample at rest that comes after a change that was never encoded shows that change: it goes in as a change, at its
// turn, and once more as a frame of the rest, and the next change keeps to the link's frame rate.
TEST_F(CaptureFramePath, AChangeThatAStillSampleShowsKeepsTheLinksFrameRate) {
    const std::vector<platform::Rect> changed{{0, 0, 10, 10}}, unchanged;
    open(wire::VideoCodec::av1);
    sendOpeningKeyframe();
    path->setNetworkMediaLimit({10, 2'000'000});
    queue->advance(1s);
    capture(changed);
    EXPECT_THAT(heard(), ElementsAre("frame 2 of sample 2"));
    capture(changed);
    capture(unchanged);
    std::map<std::string, Seconds> sent;
    for (const Uptime start = queue->now(); queue->now() < start + 500ms; queue->advance(1ms)) {
        for (const std::string& event : heard()) sent[event] = queue->now() - start;
        if (sent.size() == 1 && sent.begin()->second == queue->now() - start) capture(changed);
    }
    EXPECT_THAT(encoder->restFrames, ElementsAre(4)) << "rested once";
    ASSERT_TRUE(sent.contains("frame 3 of sample 4")) << sent.size();
    const Seconds shown = sent["frame 3 of sample 4"];
    EXPECT_NEAR(shown.count(), 0.1, 0.002) << "at its turn";
    const auto next = std::ranges::find_if(sent, [](const auto& event) { return event.first.ends_with("sample 5"); });
    ASSERT_NE(next, sent.end());
    EXPECT_GE(next->second - shown, 99ms) << "the change after it";
}

TEST_F(CaptureFramePath, RestsAV1AgainWhileTheEncoderAsksAndNoNewerSampleCame) {
    const std::vector<platform::Rect> changed{{0, 0, 10, 10}}, unchanged;
    open(wire::VideoCodec::av1);
    sendOpeningKeyframe();
    capture(changed);
    heard();
    queue->advance(20ms);
    encoder->restsAgain = 2;
    capture(unchanged);
    for (int turn = 0; turn < 10; ++turn) {
        heard();
        queue->advance(100ms);
    }
    EXPECT_THAT(encoder->restFrames, ElementsAre(3, 3, 3));

    encoder->restsAgain = 5;
    capture(changed);
    heard();
    queue->advance(100ms);
    capture(unchanged);
    EXPECT_THAT(heard(), ElementsAre("frame 7 of sample 5"));
    queue->advance(5ms);
    capture(changed);
    EXPECT_THAT(heard(), ElementsAre("frame 8 of sample 6")) << "a change goes at once, and first";
    queue->advance(1s);
    heard();
    EXPECT_THAT(encoder->restFrames, ElementsAre(3, 3, 3, 5));
}

// A small animation, at a little more than the link's rate while the screen is idle, waits for its turns, and
// meanwhile a rest of what stays as it is takes the encoder, on the sample that the encoder was given last. Each frame
// of the animation still goes at its turn, or straight after the one frame of the rest in the encoder then.
TEST_F(CaptureFramePath, RestsBesideAnAnimationWhileItsFramesWaitForTheirTurn) {
    const std::vector<platform::Rect> spinner{{0, 0, 4, 4}};
    constexpr Seconds period = 32ms, encoding = 4ms;
    open(wire::VideoCodec::av1);
    sendOpeningKeyframe();
    encoder->restsAgain = 1'000'000;
    encoder->changesOwe = true;
    std::map<std::uint64_t, Uptime> captured;  // by sample, until its first frame
    std::uint64_t samples = 1;
    Seconds longest{};
    Uptime next = queue->now(), started = queue->now();
    bool busy = false;
    for (const Uptime end = queue->now() + 2s; queue->now() < end; queue->advance(1ms)) {
        if (queue->now() >= next) {
            capture(spinner);
            captured[++samples] = queue->now();
            next += period;
        }
        if (encoder->current && !std::exchange(busy, true)) started = queue->now();
        if (!busy || queue->now() - started < encoding) continue;
        busy = false;
        for (const std::string& event : heard()) {
            const std::uint64_t sample = std::stoull(event.substr(event.rfind(' ') + 1));
            if (const auto first = captured.find(sample); first != captured.end()) {
                longest = std::max(longest, queue->now() - first->second);
                captured.erase(first);
            }
        }
    }
    const std::size_t frames = samples - 1;
    EXPECT_GE(encoder->restFrames.size(), frames * 9 / 10) << "frames of the rest, of " << frames;
    for (const std::uint64_t sample : encoder->restFrames) EXPECT_LT(sample, samples);
    // The cadence passes over a sample that came with another in one turn, and the last may still be in the encoder.
    EXPECT_LE(captured.size(), 2U) << "samples that never went";
    EXPECT_LE(longest, period + 2 * encoding) << "what a frame of the animation waited at most";
}

// Frames that refine a still picture keep the link's frame rate and bitrate, wait for what they overspent to come
// back rather than stop, and a frame that coded nothing leaves no gap in the numbers.
TEST_F(CaptureFramePath, KeepsARestToTheLinkAndNumbersOnAfterAFrameThatCodedNothing) {
    const std::vector<platform::Rect> changed{{0, 0, 10, 10}}, unchanged;
    open(wire::VideoCodec::av1);
    sendOpeningKeyframe();
    path->setNetworkMediaLimit({10, 2'000'000});
    for (const std::size_t frameBytes : {10'000, 100'000}) {
        SCOPED_TRACE(frameBytes);
        encoder->frameSize = 1'000;
        capture(changed);
        heard();
        queue->advance(200ms);
        encoder->frameSize = frameBytes;
        encoder->restsAgain = 1'000;
        encoder->allowances.clear();
        capture(unchanged);
        std::size_t frames = 0;
        for (const Uptime end = queue->now() + 4s; queue->now() < end; queue->advance(1ms)) frames += heard().size();
        const double seconds = 4, bytes = static_cast<double>(frames * frameBytes);
        EXPECT_LE(frames / seconds, 10.5);
        EXPECT_GE(frames, 4U) << "it goes on";
        EXPECT_LE(bytes / seconds, 1.25 * 250'000 + static_cast<double>(frameBytes) / seconds);
        for (const RestAllowance& allowance : encoder->allowances) EXPECT_LE(allowance.bytes, 62'500U);
    }

    encoder->restsAgain = 0;
    encoder->frameSize = 1'000;
    capture(changed);
    const std::string last = heard().at(0);
    queue->advance(200ms);
    encoder->rests = true;
    capture(unchanged);
    EXPECT_THAT(heard(), IsEmpty());
    queue->advance(200ms);
    capture(changed);
    const auto number = [](const std::string& event) { return std::stoi(event.substr(event.find(' ') + 1)); };
    EXPECT_EQ(number(heard().at(0)), number(last) + 1);

    // The link carries the changes too, and a rest has only what they leave of it.
    encoder->rests = false;
    queue->advance(1s);
    heard();
    encoder->frameSize = 62'500;
    capture(changed);
    heard();
    encoder->allowances.clear();
    capture(unchanged);
    for (int turn = 0; turn < 100 && encoder->allowances.empty(); ++turn) {
        heard();
        queue->advance(1ms);
    }
    ASSERT_EQ(encoder->allowances.size(), 1U);
    EXPECT_LT(encoder->allowances[0].bytes, 62'500U / 2) << "not the full burst";
}

// A rest spends the whole media bitrate of a session whose link has not been found short of what it asked for, and
// once the transport holds the media below that, only its share, so that its frames with their parity leave the
// headroom above it to sound and repairs.
TEST_F(CaptureFramePath, SpendsTheWholeMediaBitrateUntilTheLinkIsHeldBelowWhatWasAsked) {
    const std::vector<platform::Rect> changed{{0, 0, 10, 10}}, unchanged;
    struct Case {
        int asked;
        std::optional<int> limit;
        double share;
    };
    for (const auto& [asked, limit, share] : {
             Case{15'000'000, 2'000'000, RestBudget::mediaShare},
             Case{2'000'000, std::nullopt, 1},
             Case{2'000'000, 2'000'000, 1},
             Case{2'000'000, 20'000'000, 1},
         }) {
        SCOPED_TRACE(testing::Message() << asked << " held to " << limit.value_or(0));
        const double mediaBytesPerSecond = std::min(asked, limit.value_or(asked)) / 8.0;
        encoder = std::make_shared<FakeEncoder>();
        open(wire::VideoCodec::av1, 0, asked);
        sendOpeningKeyframe();
        if (limit) path->setNetworkMediaLimit({60, *limit});
        capture(changed);
        heard();
        queue->advance(200ms);
        encoder->frameSize = 5'000;
        encoder->restsAgain = 1'000'000;
        capture(unchanged);
        for (const Uptime end = queue->now() + 1s; queue->now() < end; queue->advance(1ms)) heard();
        std::size_t frames = 0;
        for (const Uptime end = queue->now() + 4s; queue->now() < end; queue->advance(1ms)) frames += heard().size();
        EXPECT_NEAR(static_cast<double>(frames * encoder->frameSize) / 4 / mediaBytesPerSecond, share, 0.03);
    }
}

// While the link has no room to spare, the rest waits, with no timer set, wherever it was: about to refine a screen
// that has just come to rest, going on with one, or beside a change that waits for its turn. A change and a keyframe
// go all the same, and when the room comes back the rest goes on within a frame.
TEST_F(CaptureFramePath, HoldsTheRestWhileTheLinkHasNoRoomAndGoesOnWhenItHas) {
    const std::vector<platform::Rect> changed{{0, 0, 10, 10}}, unchanged, spinner{{0, 0, 4, 4}};
    constexpr Seconds spinnerPeriod = 32ms;
    const struct {
        const char* why;
        bool shutWhileResting;
        bool besideChanges;
    } cases[] = {
        {"a screen that has just come to rest", false, false},
        {"a rest under way", true, false},
        {"beside changes that wait for their turn", true, true},
    };
    for (const auto& [why, shutWhileResting, besideChanges] : cases) {
        SCOPED_TRACE(why);
        open(wire::VideoCodec::av1);
        sendOpeningKeyframe();
        capture(changed);
        heard();
        queue->advance(200ms);
        encoder->restsAgain = 1'000'000;
        encoder->changesOwe = true;
        encoder->restFrames.clear();
        if (!shutWhileResting) path->setLinkRoom(false);
        capture(unchanged);
        heard();
        if (shutWhileResting) {
            for (int turn = 0; turn < 10; ++turn, queue->advance(20ms)) heard();
            ASSERT_FALSE(encoder->restFrames.empty());
            path->setLinkRoom(false);
            heard();
        }
        const std::size_t restFrames = encoder->restFrames.size();
        std::size_t changeFrames = 0;
        for (Uptime spin = queue->now(), end = spin + 1s; queue->now() < end; queue->advance(1ms)) {
            if (besideChanges && queue->now() >= spin) {
                capture(spinner);
                spin += spinnerPeriod;
            }
            changeFrames += heard().size();
        }
        EXPECT_EQ(encoder->restFrames.size(), restFrames) << "a frame of the rest went while the link had no room";
        if (besideChanges) {
            EXPECT_GE(changeFrames, 25U) << "the changes go";
        } else {
            EXPECT_EQ(queue->nextTimer(), std::nullopt) << "a timer is set while the rest is held";
        }

        path->requestKeyframe();
        queue->advance(100ms);
        EXPECT_THAT(heard(), testing::Contains(testing::StartsWith("key "))) << "a keyframe does not wait";

        path->setLinkRoom(true);
        const std::size_t keyframeRest = encoder->restFrames.size();
        queue->advance(20ms);
        heard();
        EXPECT_GT(encoder->restFrames.size(), keyframeRest) << "the rest goes on once the link has room";
        path->setLinkRoom(false);
    }
}

// The link's frame rate is counted from when each frame of a rest went into the encoder, so that the time that the
// encoder takes does not slow the rest as well.
TEST_F(CaptureFramePath, PacesARestFromWhenEachFrameWentIn) {
    const std::vector<platform::Rect> changed{{0, 0, 10, 10}}, unchanged;
    constexpr Seconds encoding = 50ms;
    open(wire::VideoCodec::av1);
    sendOpeningKeyframe();
    path->setNetworkMediaLimit({10, 20'000'000});
    capture(changed);
    heard();
    queue->advance(200ms);
    encoder->restsAgain = 1'000;
    encoder->restFrames.clear();
    capture(unchanged);
    Uptime started = queue->now();
    bool busy = false;
    for (const Uptime end = queue->now() + 4s; queue->now() < end; queue->advance(1ms)) {
        if (encoder->current && !std::exchange(busy, true)) started = queue->now();
        if (busy && queue->now() - started >= encoding) {
            busy = false;
            finishFrame();
        }
    }
    EXPECT_GE(encoder->restFrames.size(), 38U) << "frames of the rest in 4 s at 10 a second";
    EXPECT_LE(encoder->restFrames.size(), 41U);
}

TEST_F(CaptureFramePath, SwitchesVideoOffOnAFatalErrorUntilResumed) {
    const Handle english([] { wire::LanguagePreferences::shared().select("system"); });
    wire::LanguagePreferences::shared().select("en");
    open(wire::VideoCodec::hevc, 4'294'967'293);
    sendOpeningKeyframe();
    encoder->broken = true;
    capture();
    capture();
    EXPECT_THAT(heard(), ElementsAre("Screen processing failed. Code -42"));

    encoder->broken = false;
    path->resume();
    EXPECT_THAT(heard(), ElementsAre("frame 4294967295 of sample 3"));
    encoder->onFailure(Error("Fake", 1, "It broke."));
    queue->advance(20ms);
    capture();
    EXPECT_THAT(heard(), ElementsAre("It broke."));
    path->resume();
    capture();
    EXPECT_THAT(heard(), ElementsAre("The video session reached its sequence limit. Reconnect."));
}

TEST_F(CaptureFramePath, DoesNothingOnceHalted) {
    sendOpeningKeyframe();
    capture();
    path->requestKeyframe();
    path->halt();
    EXPECT_THAT(heard(), IsEmpty());
    path->stop();
    path->resume();
    path->setNetworkMediaLimit({20, 4'000'000});
    capture();
    queue->advance(1s);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_TRUE(encoder->stopped);
    EXPECT_EQ(image.storage.use_count(), 1);
}

}  // namespace
}  // namespace wendrel::capture

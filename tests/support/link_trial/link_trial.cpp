/*
 * Plays one session over a shaped link and scores it. It first captures the text page as the
 * reference, covers it with colour bars, connects, and waits for a few key presses to show. Then
 * it notes the counters, paints the page again and blinks a caret over it, while the viewer hands
 * the pictures it decodes to `Judge` on its own thread. At the end the judge's timings and the
 * counters of link and receiver become one `LinkTrial`.
 */
#include "support/link_trial/link_trial.h"

#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/host/host_process.h"
#include "support/input_encoding/input_encoding.h"
#include "support/screen/screen_picture.h"
#include "support/session/viewer.h"
#include "support/waiting.h"

namespace wendrel::test {
namespace {

constexpr int sessionBitrate = 20'000'000;
// The link is shaped to its capacity behind a drop-tail queue that holds this long at that rate.
constexpr Seconds queueLength = 250ms;
// It applies in each direction, so a round trip takes at least 40 ms.
constexpr Seconds oneWayDelay = 20ms;
constexpr LinkConditions goodLink{.delay = oneWayDelay};
// The protocol's client shows each frame as soon as it can, and gives up one that is still missing this long after
// a later one came whole.
constexpr Seconds overtakenPatience = 300ms;
constexpr int keyPresses = 3;

constexpr platform::Rect wholeScreen{0, 0, 1'920, 1'080};
constexpr int caretX = 961, caretY = 533;
constexpr int ticksPerSecond = 5, ticksPerBlink = 3;
// With a margin of the encoder's largest block around it, since the caret's own blocks may rightly lag behind.
constexpr double blockMargin = 64;
// Reaches 64 pixels past the caret on each side, so it starts at x 897 and y 469.
constexpr platform::Rect aroundTheCaret{caretX - blockMargin, caretY - blockMargin,
                                        Painter::caretWidth + 2 * blockMargin, Painter::caretHeight + 2 * blockMargin};

// Judges the pictures that arrived while the page was up, on the viewer's thread.
class Judge {
public:
    Judge(Picture page, Seconds blinking) : page_(std::move(page)), blinking_(blinking) {}

    void begin(Uptime appeared) {
        const std::lock_guard lock(mutex_);
        appeared_ = appeared;
    }

    void judge(const Picture& picture, const transport::VideoFrame& frame, Uptime arrival) {
        const std::lock_guard lock(mutex_);
        // Pictures from before the page give a negative time and are ignored, as are those that
        // arrive after the blinking.
        const Seconds after = arrival - appeared_;
        if (after < 0s || after > blinking_) return;
        const double mean = gapBetween(picture, page_, wholeScreen, {aroundTheCaret}).mean;
        if (!trial_.shown && mean <= shownMean) trial_.shown = after;
        // The picture that is first right only sets `right`; each later one can raise
        // `worstAfterRight`. Means of 5, 0.8, 2 and 0.5 leave `worstAfterRight` at 2 and
        // `meanAtEnd` at 0.5.
        if (trial_.right) {
            trial_.worstAfterRight = std::max(trial_.worstAfterRight, mean);
        } else if (mean <= rightMean) {
            trial_.right = after;
        }
        trial_.meanAtEnd = mean;
        if (after >= blinking_ / 2) blinkingBytes_ += frame.bytes.size();
    }

    LinkTrial trial() {
        const std::lock_guard lock(mutex_);
        LinkTrial trial = trial_;
        // Only frames from the second half were added up: with 20 s of blinking, 250,000 bytes in
        // the last 10 s make 200 kbit/s.
        trial.blinkingKbps = 8.0 * static_cast<double>(blinkingBytes_) / (blinking_ / 2).count() / 1e3;
        return trial;
    }

private:
    const Picture page_;
    const Seconds blinking_;
    std::mutex mutex_;
    Uptime appeared_ = never;
    LinkTrial trial_;
    std::size_t blinkingBytes_ = 0;
};

void pressKeys(SessionClient& client, Painter& painter, const Viewer& viewer) {
    painter.answerKeyPresses();
    for (int press = 0; press < keyPresses; ++press) {
        // Counted before the press goes out, so the mark awaited is that of one press more.
        // Waiting for each mark keeps one press from overlapping the next.
        const std::size_t presses = painter.keyPressTimes().size();
        client.send(textInput("a"));
        if (!waitUntil([&] { return viewer.shows(0.01, 0.01, Painter::keyMarkColor(presses + 1)); })) {
            throw std::runtime_error("A key press never showed.");
        }
    }
}

}  // namespace

LinkTrial tryWeakLink(EventLoop& loop, const identity::DeviceCredential& device, Painter& painter,
                      const WeakLink& link) {
    // The page is known before it appears, so that no picture of it goes unjudged.
    painter.paintPage();
    Judge judge(screenNow(), link.blinking);
    painter.paintColorBars();

    Viewer viewer;
    // The viewer calls into `judge` from its own thread, so `judge` is declared first and outlives
    // it; `client`, declared last, is destroyed first.
    viewer.onPicture = std::bind_front(&Judge::judge, &judge);
    const LinkConditions towardsTheHost{
        .delay = oneWayDelay, .capacityMbps = link.capacityMbps, .buffer = queueLength, .seed = link.seed};
    LinkConditions towardsTheClient = towardsTheHost;
    towardsTheClient.loss = link.loss;
    const bool worsens = link.recoversAfter.has_value();
    SessionOptions options{.link = worsens ? goodLink : towardsTheClient,
                           .uplink = worsens ? goodLink : towardsTheHost,
                           .video = {.overtakenPatience = overtakenPatience},
                           .onFrame = viewer.input()};
    options.hello.videoBitrate = sessionBitrate;
    SessionClient client(loop, HostProcess::endpoint, device, std::move(options));
    client.startMedia();
    pressKeys(client, painter, viewer);
    if (worsens) client.changeLink(towardsTheClient, towardsTheHost);

    const ImpairedLink::Counts before = client.videoDownlink();
    const VideoReceiver::Statistics beforeThePage = client.videoStatistics();
    const Uptime appeared = systemUptime();
    judge.begin(appeared);
    painter.paintPage();
    Handle blinking = painter.animate(ticksPerSecond, [&painter](int tick) {
        // At 5 ticks a second the caret is drawn at tick 0, wiped at tick 3 and drawn again at
        // tick 6, a change every 0.6 s.
        if (tick % ticksPerBlink == 0) painter.paintCaret(caretX, caretY, tick / ticksPerBlink % 2 == 0);
    });
    if (worsens) {
        std::this_thread::sleep_until(appeared + *link.recoversAfter);
        client.changeLink(goodLink);
    }
    std::this_thread::sleep_until(appeared + link.blinking);
    blinking.reset();
    const ImpairedLink::Counts after = client.videoDownlink();
    const VideoReceiver::Statistics statistics = client.videoStatistics();
    // Delivered frames may still be waiting for the decoder, so the score is taken once as many
    // have been decoded or refused as were delivered, or when the wait runs out.
    waitUntil([&] {
        const Viewer::Counts counts = viewer.counts();
        return counts.decoded + counts.refused >= statistics.delivered;
    });

    LinkTrial trial = judge.trial();
    trial.keyframes = statistics.keyframes;
    trial.givenUp = statistics.losses;
    trial.keyframesBefore = beforeThePage.keyframes;
    trial.givenUpBefore = beforeThePage.losses;
    trial.overflowed = after.overflowed;
    const auto mbps = [&](std::size_t bytes) { return 8.0 * static_cast<double>(bytes) / link.blinking.count() / 1e6; };
    trial.sentMbps = mbps(after.bytesGiven - before.bytesGiven);
    trial.carriedMbps = mbps(after.bytesCarried - before.bytesCarried);
    return trial;
}

}  // namespace wendrel::test

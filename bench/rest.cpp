// What the still screen costs after the changes that users make most, through the whole capture in AV1 at
// 1920×1080: how close its picture comes, and what the frames that refine it take of the link and the processor.
// Each figure is measured over a window of a few seconds once the change has been painted; for a blinking caret,
// seconds 5 to 9 after the page came.
#include <mutex>
#include <thread>

#include "capture/screen_capture.h"
#include "measure.h"
#include "support/bare_encoder.h"
#include "support/desktop_platform.h"
#include "support/manual_queue.h"
#include "support/painter/painter.h"
#include "support/screen/screen_picture.h"
#include "support/waiting.h"

namespace wendrel::bench {
namespace {

using test::Painter;

constexpr Seconds window = 4s;
constexpr int caretX = 961, caretY = 533;

// Keeps every frame of a capture of the main display.
class RecordingCapture {
public:
    RecordingCapture(const capture::CapturePlatform& desktop, int bitrate)
        : capture_(std::make_shared<capture::ScreenCapture>(desktop)) {
        capture_->onVideo = [this](const transport::VideoFrame& frame) {
            const std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            return true;
        };
        test::await(*queue_, capture_->start({.displayID = desktop.displays->mainDisplay(),
                                              .maxWidth = width,
                                              .fps = fps,
                                              .bitrate = bitrate,
                                              .codec = wire::VideoCodec::av1}));
        capture_->resumeVideo();
    }
    ~RecordingCapture() { test::await(*queue_, capture_->stop()); }

    std::size_t count() {
        const std::lock_guard lock(mutex_);
        return frames_.size();
    }

    // Once no frame has come for a while.
    void waitForRest() {
        require(test::waitUntil([this] { return count() > 0; }), "No keyframe came.");
        for (std::size_t frames = 0, tries = 0; tries < 40 && count() != frames; ++tries) {
            frames = count();
            std::this_thread::sleep_for(400ms);
        }
    }

    // What the client shows after this many frames, decoded from where the last call stopped.
    test::Picture pictureAfter(std::size_t frames) {
        const std::lock_guard lock(mutex_);
        for (; decoded_ < frames; ++decoded_) {
            const transport::VideoFrame& frame = frames_.at(decoded_);
            auto picture = decoder_->decode(frame.bytes, frame.format);
            require(picture.has_value(), "A frame did not decode.");
            shown_ = std::move(*picture);
        }
        return shown_;
    }

    // From the first of them on: their bytes, and how many there are.
    std::pair<std::size_t, std::size_t> costOf(std::size_t first, std::size_t end) {
        const std::lock_guard lock(mutex_);
        std::size_t bytes = 0;
        for (std::size_t frame = first; frame < end; ++frame) bytes += frames_.at(frame).bytes.size();
        return {bytes, end - first};
    }

private:
    std::shared_ptr<test::ManualQueue> queue_ = std::make_shared<test::ManualQueue>();
    std::mutex mutex_;
    std::vector<transport::VideoFrame> frames_;
    std::shared_ptr<capture::ScreenCapture> capture_;
    std::unique_ptr<test::VideoDecoder> decoder_ = test::VideoDecoder::make(wire::VideoCodec::av1);
    std::size_t decoded_ = 0;
    test::Picture shown_;
};

// A change and the rest that follows it. `change` returns once the rest begins, with whatever goes on painting
// meanwhile; `ongoing` says that the window counts every frame, since the change never ends.
struct Scenario {
    const char* name;
    std::function<void(Painter&)> before;
    std::function<Handle(Painter&)> change;
    bool ongoing = false;
    // What matters of the screen.
    std::function<platform::Rect(Painter&)> area = [](Painter&) { return platform::Rect{0, 0, width, height}; };
};

constexpr int typedCharacters = 40;

Handle typeALine(Painter& painter) {
    const Uptime start = systemUptime();
    for (int typed = 1; typed <= typedCharacters; ++typed) {
        std::this_thread::sleep_until(start + typed * 150ms);
        painter.paintPage({.typed = typed});
    }
    return {};
}

Handle blinkOnAPage(Painter& painter) {
    constexpr int ticksPerSecond = 100, ticksPerBlink = 53;
    painter.paintPage();
    Handle blinking = painter.animate(ticksPerSecond, [&painter](int tick) {
        if (tick % ticksPerBlink == 0) painter.paintCaret(caretX, caretY, tick / ticksPerBlink % 2 == 0);
    });
    std::this_thread::sleep_for(5s);
    return blinking;
}

const Scenario scenarios[] = {
    {"typing", [](Painter& painter) { painter.paintPage({.typed = 0}); }, typeALine, false,
     [](Painter& painter) { return painter.typedArea(typedCharacters); }},
    {"caret", [](Painter& painter) { painter.paintColorBars(); }, blinkOnAPage, true},
    {"page", [](Painter& painter) { painter.paintColorBars(); },
     [](Painter& painter) {
         painter.paintPage();
         return Handle();
     }},
    {"scroll", [](Painter& painter) { painter.paintPage(); },
     [](Painter& painter) {
         painter.paintPage({.scrolled = 3 * static_cast<int>(painter.markedLines(1).height)});
         return Handle();
     }},
    {"noise", [](Painter& painter) { painter.paintColorBars(); },
     [](Painter& painter) {
         painter.paintNoise(1);
         return Handle();
     }},
};

// The load of painting alone over the window, in cores, so that it can be taken from what the capture costs.
double paintingLoad(Painter& painter, const Scenario& scenario) {
    scenario.before(painter);
    const Handle painting = scenario.change(painter);
    const Meter meter;
    std::this_thread::sleep_for(window);
    return meter.cpu() / meter.elapsed();
}

void measure(Painter& painter, const capture::CapturePlatform& desktop, const Scenario& scenario, int bitrate,
             double painting) {
    scenario.before(painter);
    RecordingCapture capture(desktop, bitrate);
    capture.waitForRest();

    const std::size_t beforeChange = capture.count();
    const Handle meanwhile = scenario.change(painter);
    // The change's own frame does not belong to the rest.
    if (!scenario.ongoing) require(test::waitUntil([&] { return capture.count() > beforeChange; }), "No change came.");
    const std::size_t first = scenario.ongoing ? capture.count() : beforeChange + 1;
    const Meter meter;
    std::this_thread::sleep_for(window);
    const std::size_t end = capture.count();
    const Seconds elapsed = meter.elapsed();
    const double load = meter.cpu() / elapsed;
    const test::Picture screen = test::screenNow();
    const auto [bytes, frames] = capture.costOf(first, end);

    const test::Gap gap = test::gapBetween(capture.pictureAfter(end), screen, scenario.area(painter));
    const std::string name = fmt::format("rest.{}_{}.", scenario.name, bitrate / 1'000'000);
    report(name + "error_mean", gap.mean);
    report(name + "over24", gap.over24);
    report(name + "kbps", 8.0 * static_cast<double>(bytes) / elapsed.count() / 1e3);
    report(name + "fps", static_cast<double>(frames) / elapsed.count());
    report(name + "cpu_percent", 100 * (load - painting));
}

}  // namespace
}  // namespace wendrel::bench

int main() {
    using namespace wendrel::bench;
    return measureOnDesktop([](wendrel::test::Painter& painter, const wendrel::capture::CapturePlatform& desktop) {
        for (const Scenario& scenario : scenarios) {
            const double painting = paintingLoad(painter, scenario);
            for (const int bitrate : {20'000'000, 1'000'000}) measure(painter, desktop, scenario, bitrate, painting);
        }
    });
}

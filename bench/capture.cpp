// Scrolling text through the whole capture, against bare libaom with the same settings and pictures. Also what the
// capture adds to a key press, and what a still screen costs.
#include <mutex>
#include <thread>

#include "capture/screen_capture.h"
#include "measure.h"
#include "support/bare_encoder.h"
#include "support/commands.h"
#include "support/desktop_platform.h"
#include "support/manual_queue.h"
#include "support/painter/painter.h"
#include "support/waiting.h"

namespace wendrel::bench {
namespace {

using test::Painter;

// Both counts are odd, so the median is a true middle value: index 1 of 3 sorted rounds, index 10
// of 21 key presses.
constexpr int rounds = 3;
constexpr int keyPresses = 21;

class RunningCapture {
public:
    struct Output {
        Uptime time;
        double encodingMS;
    };

    explicit RunningCapture(const capture::CapturePlatform& desktop)
        : capture_(std::make_shared<capture::ScreenCapture>(desktop)) {
        // The mutex lets frames arrive on another thread while the benchmark reads outputs(). The
        // time is taken on delivery, so it includes everything the capture did before handing the
        // frame over.
        capture_->onVideo = [this](const transport::VideoFrame& frame) {
            const std::lock_guard lock(mutex_);
            outputs_.push_back({systemUptime(), frame.encodingMS.value()});
            return true;
        };
        test::await(*queue_, capture_->start({.displayID = desktop.displays->mainDisplay(),
                                              .fps = fps,
                                              .bitrate = bitrate,
                                              .codec = wire::VideoCodec::av1}));
        capture_->resumeVideo();
        // The constructor returns only once a frame has come, so counts taken by its users start
        // after the first keyframe.
        require(test::waitUntil([this] { return !outputs().empty(); }), "No keyframe came.");
    }
    // The callback holds this, so the capture has to be stopped while the mutex and the vector
    // still exist.
    ~RunningCapture() { test::await(*queue_, capture_->stop()); }

    // Returns a copy, which the caller can index without the lock while more frames arrive.
    std::vector<Output> outputs() {
        const std::lock_guard lock(mutex_);
        return outputs_;
    }

private:
    std::shared_ptr<test::ManualQueue> queue_ = std::make_shared<test::ManualQueue>();
    std::mutex mutex_;
    std::vector<Output> outputs_;
    std::shared_ptr<capture::ScreenCapture> capture_;
};

struct CapturePace {
    Pace pace;
    double encodeMS;  // the median of the frames measured
};

CapturePace runCapture(Painter& painter, const capture::CapturePlatform& desktop) {
    constexpr Seconds measuredTime(1.0 * measuredFrames / fps);
    // The handle keeps the text scrolling until this function returns. It is declared before the
    // capture, so painting outlasts it.
    const Handle animation = painter.animate(fps, [&](int frame) { painter.paintText(frame * pixelsPerScroll); });
    const Meter paintingAlone;
    std::this_thread::sleep_for(1s);
    // The load in cores of painting with no capture running. It is scaled by the measured time
    // further down: at 0.2 cores over 4 s, 0.8 s of processor time is taken off before dividing by
    // the frames.
    const double paintingLoad = paintingAlone.cpu() / paintingAlone.elapsed();

    RunningCapture capture(desktop);
    std::this_thread::sleep_for(Seconds(1.0 * warmUpFrames / fps));
    // Outputs before this index belong to the warm-up and count neither towards the rate nor
    // towards the encoding times.
    const std::size_t before = capture.outputs().size();
    const Meter meter;
    std::this_thread::sleep_for(measuredTime);
    const std::vector<RunningCapture::Output> outputs = capture.outputs();
    const std::size_t frames = outputs.size() - before;
    std::vector<double> encodeTimes;
    for (std::size_t i = before; i < outputs.size(); ++i) encodeTimes.push_back(outputs[i].encodingMS);
    return {{meter.framesPerSecond(frames), milliseconds(meter.cpu() - paintingLoad * meter.elapsed()) / frames},
            median(encodeTimes)};
}

void measureScrolling(Painter& painter, const capture::CapturePlatform& desktop) {
    std::vector<Bytes> pictures = recordPictures(painter);
    std::vector<double> fpsRatios, cpuRatios, bareRates, bareCosts, encodeTimes;
    for (int round = 0; round < rounds; ++round) {
        const Pace bare = runBareEncoder(pictures);
        const auto [ours, encodeMS] = runCapture(painter, desktop);
        encodeTimes.push_back(encodeMS);
        // The bare encoder is not held to the capture's frame rate, so its rate is capped at fps.
        // Were fps 60, a bare rate of 90 and a capture rate of 57 would give 57 / 60 = 0.95, not
        // 0.63.
        fpsRatios.push_back(ours.framesPerSecond / std::min<double>(fps, bare.framesPerSecond));
        cpuRatios.push_back(ours.cpuMSPerFrame / bare.cpuMSPerFrame);
        bareRates.push_back(bare.framesPerSecond);
        bareCosts.push_back(bare.cpuMSPerFrame);
    }
    report("capture.fps_ratio", median(fpsRatios));
    report("capture.cpu_ratio", median(cpuRatios));
    report("capture.bare_fps", median(bareRates));
    report("capture.bare_cpu_ms", median(bareCosts));
    report("capture.scroll_encode_ms", median(encodeTimes));
}

void measureTyping(Painter& painter, const capture::CapturePlatform& desktop) {
    painter.paintText(0);
    painter.answerKeyPresses();
    RunningCapture capture(desktop);
    std::vector<double> encodeTimes, overheads;
    for (int press = 0; press < keyPresses; ++press) {
        // The count before the press is the index of the first frame after it. If none comes
        // within the 200 ms, at() throws rather than pairing the press with a wrong frame.
        const std::size_t next = capture.outputs().size();
        test::runCommand({"xdotool", "key", "a"});
        std::this_thread::sleep_for(200ms);
        const RunningCapture::Output output = capture.outputs().at(next);
        encodeTimes.push_back(output.encodingMS);
        // The time from the key press to delivery, less the encoding: 14 ms with 9 ms of encoding
        // leaves 5 ms. Presses are matched by position, so the painter must have recorded each
        // one.
        overheads.push_back(milliseconds(output.time - painter.keyPressTimes().at(press)) - output.encodingMS);
    }
    report("capture.key_encode_ms", median(encodeTimes));
    report("capture.key_overhead_ms", median(overheads));

    // The capture is still running here, but nothing is typed any more, so this is the cost of
    // watching an unchanged screen.
    const Meter still;
    std::this_thread::sleep_for(2s);
    report("capture.still_cpu_percent", 100 * (still.cpu() / still.elapsed()));
}

}  // namespace
}  // namespace wendrel::bench

int main() {
    using namespace wendrel::bench;
    return measureOnDesktop([](wendrel::test::Painter& painter, const wendrel::capture::CapturePlatform& desktop) {
        measureScrolling(painter, desktop);
        measureTyping(painter, desktop);
    });
}

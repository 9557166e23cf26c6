// Scrolling text through the whole capture, against bare libaom with the same settings and pictures. Also what the
// capture adds to a key press, and what a still screen costs.
#include <mutex>
#include <thread>

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include "base/text.h"
#include "capture/screen_capture.h"
#include "capture/software_av1_encoder.h"
#include "measure.h"
#include "platform/linux/linux_machine.h"
#include "platform/linux/pulse_system_audio.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/x265_compressor.h"
#include "platform/linux/x_screen_source.h"
#include "support/commands.h"
#include "support/manual_queue.h"
#include "support/painter/painter.h"
#include "support/waiting.h"

namespace wendrel::bench {
namespace {

using test::Painter;

constexpr int width = 1'920;
constexpr int height = 1'080;
constexpr int fps = 60;
constexpr int bitrate = 20'000'000;
constexpr int pixelsPerScroll = 12;
constexpr int warmUpFrames = 60;
constexpr int measuredFrames = 180;
constexpr int rounds = 5;
constexpr int keyPresses = 21;

void require(bool condition, const char* complaint) {
    if (!condition) throw std::runtime_error(complaint);
}

Seconds cpuTime(pid_t process = 0) {
    clockid_t clock{};
    timespec time{};
    require(::clock_getcpuclockid(process, &clock) == 0 && ::clock_gettime(clock, &time) == 0, "No processor clock.");
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

Seconds serverCPUTime() {
    const std::string id = readFile(Path(environmentValue("WENDREL_DESKTOP_DIR")) / "xorg.pid").value();
    return cpuTime(parseInteger<pid_t>(trimmed(id)).value());
}

// Measures from its construction. The X server's time counts too, since it copies the pixels for us.
class Meter {
public:
    double framesPerSecond(std::size_t frames) const { return frames / (systemUptime() - start_).count(); }
    Seconds cpu() const { return cpuTime() + serverCPUTime() - cpuAtStart_; }
    Seconds elapsed() const { return systemUptime() - start_; }

private:
    Seconds cpuAtStart_ = cpuTime() + serverCPUTime();
    Uptime start_ = systemUptime();
};

struct Pace {
    double framesPerSecond;
    double cpuMSPerFrame;
};

class RunningCapture {
public:
    struct Output {
        Uptime time;
        double encodingMS;
    };

    explicit RunningCapture(const capture::CapturePlatform& desktop)
        : capture_(std::make_shared<capture::ScreenCapture>(desktop)) {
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
        require(test::waitUntil([this] { return !outputs().empty(); }), "No keyframe came.");
    }
    ~RunningCapture() { test::await(*queue_, capture_->stop()); }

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

Bytes toI420(const platform::PixelBuffer& image) {
    Bytes planes;
    planes.reserve(width * height * 3 / 2);
    for (int row = 0; row < height; ++row) append(planes, ByteView(image.luma.row(row), width));
    for (const int component : {0, 1}) {
        for (int row = 0; row < height / 2; ++row) {
            for (int x = component; x < width; x += 2) planes.push_back(image.chroma.row(row)[x]);
        }
    }
    return planes;
}

// One turn of the text, exactly as the screen stream delivers it.
std::vector<Bytes> recordPictures(Painter& painter, const capture::CapturePlatform& desktop) {
    const auto queue = std::make_shared<test::ManualQueue>();
    std::vector<Bytes> pictures;
    for (int scrolled = 0; scrolled < Painter::textPeriod; scrolled += pixelsPerScroll) {
        painter.paintText(scrolled);
        const Promise<platform::PixelBuffer> first;
        const Handle stream =
            desktop.screen->stream({desktop.displays->mainDisplay(), width, height, 1},
                                   {[first](const platform::ScreenSample& sample) { first.resolve(sample.image); },
                                    [first](const Error& error) { first.reject(error); }});
        pictures.push_back(toI420(test::await(*queue, first)));
    }
    return pictures;
}

void openBareEncoder(aom_codec_ctx_t& codec) {
    const auto shares = capture::AV1Parallelism::choose(width, height, std::thread::hardware_concurrency());
    aom_codec_enc_cfg_t settings;
    aom_codec_enc_config_default(aom_codec_av1_cx(), &settings, AOM_USAGE_REALTIME);
    settings.g_w = width;
    settings.g_h = height;
    settings.g_threads = shares.threads;
    settings.g_timebase = {1, fps};
    settings.g_lag_in_frames = settings.g_error_resilient = settings.rc_dropframe_thresh = 0;
    settings.rc_target_bitrate = bitrate / 1'000;
    settings.rc_end_usage = AOM_CBR;
    settings.kf_mode = AOM_KF_DISABLED;
    require(aom_codec_enc_init(&codec, aom_codec_av1_cx(), &settings, 0) == AOM_CODEC_OK, "libaom did not start.");

    const std::pair<int, int> controls[] = {{AOME_SET_CPUUSED, 10},
                                            {AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN},
                                            {AV1E_SET_ROW_MT, 1},
                                            {AV1E_SET_TILE_COLUMNS, shares.tileColumns},
                                            {AV1E_SET_TILE_ROWS, shares.tileRows},
                                            {AV1E_SET_ENABLE_TPL_MODEL, 0},
                                            {AV1E_SET_ENABLE_WARPED_MOTION, 0}};
    for (const auto& [name, value] : controls) {
        require(aom_codec_control(&codec, name, value) == AOM_CODEC_OK, "libaom refused a control.");
    }
}

// As fast as it goes.
Pace runBareEncoder(std::vector<Bytes>& pictures) {
    aom_codec_ctx_t codec;
    openBareEncoder(codec);
    const Handle closing([&] { aom_codec_destroy(&codec); });

    Meter meter;
    for (int frame = 0; frame < warmUpFrames + measuredFrames; ++frame) {
        if (frame == warmUpFrames) meter = {};
        aom_image_t image;
        aom_img_wrap(&image, AOM_IMG_FMT_I420, width, height, 1, pictures[frame % pictures.size()].data());
        aom_codec_iter_t position = nullptr;
        require(
            aom_codec_encode(&codec, &image, frame, 1, 0) == AOM_CODEC_OK && aom_codec_get_cx_data(&codec, &position),
            "libaom gave no frame.");
    }
    return {meter.framesPerSecond(measuredFrames), milliseconds(meter.cpu()) / measuredFrames};
}

Pace runCapture(Painter& painter, const capture::CapturePlatform& desktop) {
    constexpr Seconds measuredTime(1.0 * measuredFrames / fps);
    const Handle animation = painter.animate(fps, [&](int frame) { painter.paintText(frame * pixelsPerScroll); });
    const Meter paintingAlone;
    std::this_thread::sleep_for(1s);
    const double paintingLoad = paintingAlone.cpu() / paintingAlone.elapsed();

    RunningCapture capture(desktop);
    std::this_thread::sleep_for(Seconds(1.0 * warmUpFrames / fps));
    const std::size_t before = capture.outputs().size();
    const Meter meter;
    std::this_thread::sleep_for(measuredTime);
    const std::size_t frames = capture.outputs().size() - before;
    return {meter.framesPerSecond(frames), milliseconds(meter.cpu() - paintingLoad * meter.elapsed()) / frames};
}

void measureScrolling(Painter& painter, const capture::CapturePlatform& desktop) {
    std::vector<Bytes> pictures = recordPictures(painter, desktop);
    std::vector<double> fpsRatios, cpuRatios, bareRates, bareCosts;
    for (int round = 0; round < rounds; ++round) {
        const Pace bare = runBareEncoder(pictures);
        const Pace ours = runCapture(painter, desktop);
        fpsRatios.push_back(ours.framesPerSecond / std::min<double>(fps, bare.framesPerSecond));
        cpuRatios.push_back(ours.cpuMSPerFrame / bare.cpuMSPerFrame);
        bareRates.push_back(bare.framesPerSecond);
        bareCosts.push_back(bare.cpuMSPerFrame);
    }
    report("capture.fps_ratio", median(fpsRatios));
    report("capture.cpu_ratio", median(cpuRatios));
    report("capture.bare_fps", median(bareRates));
    report("capture.bare_cpu_ms", median(bareCosts));
}

void measureTyping(Painter& painter, const capture::CapturePlatform& desktop) {
    painter.paintText(0);
    painter.answerKeyPresses();
    RunningCapture capture(desktop);
    std::vector<double> encodeTimes, overheads;
    for (int press = 0; press < keyPresses; ++press) {
        const std::size_t next = capture.outputs().size();
        test::runCommand({"xdotool", "key", "a"});
        std::this_thread::sleep_for(200ms);
        const RunningCapture::Output output = capture.outputs().at(next);
        encodeTimes.push_back(output.encodingMS);
        overheads.push_back(milliseconds(output.time - painter.keyPressTimes().at(press)) - output.encodingMS);
    }
    report("capture.key_encode_ms", median(encodeTimes));
    report("capture.key_overhead_ms", median(overheads));

    const Meter still;
    std::this_thread::sleep_for(2s);
    report("capture.still_cpu_percent", 100 * (still.cpu() / still.elapsed()));
}

}  // namespace
}  // namespace wendrel::bench

int main() {
    using namespace wendrel;
    const capture::CapturePlatform desktop{platform::makeLinuxMachine(), platform::makeRandrDisplays(),
                                           platform::makeXScreenSource(), platform::makePulseSystemAudioSource(),
                                           platform::makeX265Compressor()};
    test::Painter painter;
    bench::measureScrolling(painter, desktop);
    bench::measureTyping(painter, desktop);
}

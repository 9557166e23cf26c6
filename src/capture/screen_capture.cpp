/*
 * Joins one display and the system audio to their paths, and runs the work of each on its own
 * queue. `start` publishes the paths and hands `begin` to the video queue, which finds the
 * display, attaches an encoder and then opens the streams. Control calls take a copy of the paths
 * under the mutex and post to the frame path. `stop` winds down the video queue first and the
 * audio queue behind it, and settles its promise there.
 */
#include "capture/screen_capture.h"

#include <algorithm>
#include <cmath>

#include "capture/frame_path.h"
#include "capture/hardware_hevc_encoder.h"
#include "capture/software_av1_encoder.h"

namespace wendrel::capture {
namespace {

constexpr int noDisplayMode = 1;
constexpr int displayNotShareable = 2;

constexpr int lowestFPS = 30;
constexpr int highestFPS = 240;
constexpr int lowestBitrate = 500'000;
constexpr int highestBitrate = 80'000'000;
constexpr int queueDepth = 5;
constexpr int sessionInfoVersion = 4;

// A request out of range is adjusted and not refused: 0 fps becomes 30. That also keeps the
// division by the frame rate in `minimumFrameInterval` away from zero.
CaptureRequest withinLimits(CaptureRequest request) {
    request.fps = std::clamp(request.fps, lowestFPS, highestFPS);
    request.bitrate = std::clamp(request.bitrate, lowestBitrate, highestBitrate);
    return request;
}

// Throttling a display to its own rate would only lose frames to jitter.
Seconds minimumFrameInterval(const platform::DisplayMode& mode, int fps) {
    // At 60 fps, a 60 Hz display gets no minimum and a 120 Hz display gets 1/60 s. A mode without
    // a known refresh rate is throttled too.
    return mode.refreshRate && std::abs(*mode.refreshRate - fps) <= 1 ? 0s : Seconds(1.0 / fps);
}

}  // namespace

ScreenCapture::ScreenCapture(CapturePlatform platform, QueuePtr videoQueue, QueuePtr audioQueue)
    : platform_(std::move(platform)), videoQueue_(std::move(videoQueue)), audioQueue_(std::move(audioQueue)) {}

Promise<wire::SessionInfo> ScreenCapture::start(const CaptureRequest& request) {
    const CaptureRequest limited = withinLimits(request);
    Paths paths{.audio = std::make_shared<SystemAudioPath>(audioQueue_, audioOpus, onAudio)};
    paths.frames =
        std::make_shared<FramePath>(videoQueue_, FramePath::Settings{limited.codec, limited.fps, limited.bitrate},
                                    static_cast<const CaptureCallbacks&>(*this), paths.audio);
    // Held while posting, so that whoever sees the paths posts after the start.
    const std::lock_guard lock(mutex_);
    paths_ = paths;
    // The shared pointer keeps the capture alive until `begin` has run, even if its owner lets go
    // meanwhile.
    return runOn(*videoQueue_, [self = shared_from_this(), limited, paths] {
        try {
            return self->begin(limited, paths);
        } catch (...) {
            // The path is already published and may have work queued for it, so it is stopped
            // before the error goes on to the promise.
            paths.frames->stop();
            throw;
        }
    });
}

wire::SessionInfo ScreenCapture::begin(const CaptureRequest& request, const Paths& paths) {
    const auto display = platform_.displays->find(request.displayID);
    if (!display) throw Error("Capture", noDisplayMode);
    const platform::DisplayMode& mode = display->mode;
    // The stream is sized from the mode's pixels, while the reply also carries the mode's size in
    // points.
    const auto size = wire::ScreenStreamSize::capture(mode.pixelWidth, mode.pixelHeight, request.maxWidth,
                                                      request.streamDisplayLimit);

    // Attached before the streams open, so that the first sample finds an encoder in place.
    paths.frames->attach(makeEncoder(request, size));
    startStreams(request, mode, size, paths);

    const std::string name = platform_.machine->facts().name;
    return {.version = sessionInfoVersion,
            .name = name.empty() ? "Mac" : name,
            .pixelWidth = size.width,
            .pixelHeight = size.height,
            .pointWidth = static_cast<double>(mode.width),
            .pointHeight = static_cast<double>(mode.height),
            .applicationVersion = wire::AppVersion::current(),
            .wireCompatibility = wire::WireCompatibility::current()};
}

std::shared_ptr<CaptureVideoEncoder> ScreenCapture::makeEncoder(const CaptureRequest& request,
                                                                wire::ScreenStreamSize size) const {
    const CaptureVideoEncoder::Settings settings{size.width, size.height, request.fps, request.bitrate};
    if (request.codec == wire::VideoCodec::av1) return std::make_shared<SoftwareAV1Encoder>(settings, videoQueue_);
    return std::make_shared<HardwareHEVCEncoder>(*platform_.hevc, settings, request.codec,
                                                 HardwareHEVCEncoder::Mode::current(), videoQueue_);
}

void ScreenCapture::startStreams(const CaptureRequest& request, const platform::DisplayMode& mode,
                                 wire::ScreenStreamSize size, const Paths& paths) {
    // A display that `find` knows may still be missing from those that can be shared, and this has
    // an error code of its own.
    if (std::ranges::count(platform_.screen->shareableDisplays(), request.displayID) == 0) {
        throw Error("Capture", displayNotShareable);
    }
    // The stream lasts as long as this handle. Its callbacks do not own the frame path, and they
    // reach it on the video queue.
    screenStream_ = platform_.screen->stream(
        {.display = request.displayID,
         .width = size.width,
         .height = size.height,
         .queueDepth = queueDepth,
         .minimumFrameInterval = minimumFrameInterval(mode, request.fps),
         .includeWindowShadows = request.includeWindowShadows},
        {.sample = postingTo(videoQueue_, weakly(paths.frames.get(), &FramePath::receive)),
         .stopped = postingTo(videoQueue_, weakly(paths.frames.get(), &FramePath::noteStreamStopped))});

    // Without audio the handle stays empty, and `stop` can reset it all the same.
    if (!request.includeAudio) return;
    audioStream_ =
        platform_.systemAudio->stream(SystemAudioPath::sampleRate, SystemAudioPath::channels,
                                      postingTo(audioQueue_, weakly(paths.audio.get(), &SystemAudioPath::receive)));
}

Promise<> ScreenCapture::stop() {
    Promise<> stopped;
    const Paths paths = this->paths();
    // Before `start` there is nothing to wind down.
    if (!paths.frames) return Promise<>::resolved();

    // Called here and not posted, so that it takes effect ahead of the work already waiting on the
    // video queue.
    paths.frames->halt();
    videoQueue_->post([self = shared_from_this(), paths, stopped] {
        // The handles belong to the video queue, where `begin` sets them. The streams go before
        // the path that takes their samples is stopped.
        self->screenStream_.reset();
        self->audioStream_.reset();
        paths.frames->stop();
        // Behind the last buffers of the stream.
        self->audioQueue_->post([audio = paths.audio, stopped] {
            audio->reset();
            stopped.resolve();
        });
    });
    return stopped;
}

void ScreenCapture::resumeVideo() {
    onFramePath(&FramePath::resume);
}

void ScreenCapture::videoTransportReady() {
    onFramePath(&FramePath::resubmit);
}

void ScreenCapture::requestKeyframe() {
    onFramePath(&FramePath::requestKeyframe);
}

void ScreenCapture::setNetworkMediaLimit(const transport::VideoMediaLimit& limit) {
    onFramePath([limit](FramePath& frames) { frames.setNetworkMediaLimit(limit); });
}

void ScreenCapture::setLinkRoom(bool room) {
    onFramePath([room](FramePath& frames) { frames.setLinkRoom(room); });
}

// A burst of input costs one hop to the video queue.
void ScreenCapture::noteInputActivity() {
    // Stored before the check below, so that the time stays current even when a hop is already
    // pending.
    lastInputTime_ = videoQueue_->now();
    if (inputActivityPending_.exchange(true)) return;
    videoQueue_->post(weakly(this, [](ScreenCapture& self) {
        // Cleared before the path is told, so that input arriving during that call posts a hop of
        // its own and is not lost.
        self.inputActivityPending_ = false;
        if (const auto frames = self.paths().frames) frames->noteInputActivity();
    }));
}

std::optional<Uptime> ScreenCapture::lastInputActivityTime() const {
    const Uptime time = lastInputTime_;
    return time == never ? std::nullopt : std::optional(time);
}

// Gives a copy, so that callers use the paths without holding the mutex and keep them alive
// meanwhile.
ScreenCapture::Paths ScreenCapture::paths() const {
    const std::lock_guard lock(mutex_);
    return paths_;
}

// Does nothing before `start`. The queued work does not own the path, and is dropped if the path
// has gone by the time it runs.
void ScreenCapture::onFramePath(std::function<void(FramePath&)> work) {
    if (const auto frames = paths().frames) videoQueue_->post(weakly(frames.get(), std::move(work)));
}

}  // namespace wendrel::capture

// The picture and sound of one session: one display through one encoder, and the system's audio. It serves one
// `start`, and encodes nothing until `resumeVideo`.
// Owned by a shared_ptr. Its operations may be called from any thread and return at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "base/task.h"
#include "capture/capture_callbacks.h"
#include "platform/compression_session.h"
#include "platform/machine.h"
#include "platform/screen_source.h"
#include "platform/system_audio_source.h"
#include "transport/rate/video_media_limit.h"
#include "wire/hello.h"

namespace wendrel::capture {

class CaptureVideoEncoder;
class FramePath;
class SystemAudioPath;

// Shared, because a capture's last work may run after its owner has gone.
struct CapturePlatform {
    std::shared_ptr<platform::Machine> machine;
    std::shared_ptr<platform::Displays> displays;
    std::shared_ptr<platform::ScreenSource> screen;
    std::shared_ptr<platform::SystemAudioSource> systemAudio;
    std::shared_ptr<platform::HevcCompressor> hevc;
};

struct CaptureRequest {
    platform::DisplayID displayID = 0;
    int maxWidth = 4'096;
    int fps = 60;
    bool includeAudio = false;
    int bitrate = 15'000'000;
    wire::VideoCodec codec = wire::VideoCodec::hevc;
    bool includeWindowShadows = false;
    std::optional<wire::ScreenStreamSize> streamDisplayLimit;
};

class ScreenCapture : public CaptureCallbacks, public std::enable_shared_from_this<ScreenCapture> {
public:
    explicit ScreenCapture(CapturePlatform platform, QueuePtr videoQueue = makeThreadQueue("app.wendrel.video-capture"),
                           QueuePtr audioQueue = makeThreadQueue("app.wendrel.audio-capture"));

    // Set before `start`. Otherwise audio goes out as raw packets.
    bool audioOpus = false;

    // Gives the capture's share of the session reply, or an Error and leaves nothing running.
    Promise<wire::SessionInfo> start(const CaptureRequest& request);
    // Never fails. No callback runs once it has settled.
    Promise<> stop();

    // Switches video on, at first and after an error.
    void resumeVideo();
    void videoTransportReady();
    void requestKeyframe();
    // Ignored while video is off.
    void setNetworkMediaLimit(const transport::VideoMediaLimit& limit);
    // Whether the link has room to spare for frames that refine a still picture.
    void setLinkRoom(bool room);
    void noteInputActivity();
    std::optional<Uptime> lastInputActivityTime() const;

private:
    struct Paths {
        std::shared_ptr<FramePath> frames;
        std::shared_ptr<SystemAudioPath> audio;
    };

    Paths paths() const;
    void onFramePath(std::function<void(FramePath&)> work);
    wire::SessionInfo begin(const CaptureRequest& request, const Paths& paths);
    std::shared_ptr<CaptureVideoEncoder> makeEncoder(const CaptureRequest& request, wire::ScreenStreamSize size) const;
    void startStreams(const CaptureRequest& request, const platform::DisplayMode& mode, wire::ScreenStreamSize size,
                      const Paths& paths);

    const CapturePlatform platform_;
    const QueuePtr videoQueue_;
    const QueuePtr audioQueue_;

    mutable std::mutex mutex_;
    Paths paths_;  // from `start` on
    std::atomic<Uptime> lastInputTime_{never};
    std::atomic<bool> inputActivityPending_ = false;

    // On the video queue.
    Handle screenStream_;
    Handle audioStream_;
};

}  // namespace wendrel::capture

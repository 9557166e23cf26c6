/*
 * Runs a ScreenCapture against the real Linux desktop and collects what it reports for tests to
 * examine. The capture's callbacks append to shared lists under a mutex, and the reading methods
 * take the same mutex. Construction waits for the capture to start and destruction waits for it to
 * stop.
 */
#include "desktop_capture.h"

#include <gtest/gtest.h>

#include "platform/linux/linux_machine.h"
#include "platform/linux/pulse_system_audio.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/x265_compressor.h"
#include "platform/linux/x_screen_source.h"
#include "support/manual_queue.h"
#include "support/waiting.h"
#include "transport/wendrel_video_packets.h"

namespace wendrel::capture {
namespace {

template <class Value>
Value awaitResult(Promise<Value> promise) {
    return test::await(*std::make_shared<test::ManualQueue>(), std::move(promise));
}

}  // namespace

DesktopCapture::DesktopCapture(CaptureRequest request) : decoder_(test::VideoDecoder::make(request.codec)) {
    const CapturePlatform desktop{platform::makeLinuxMachine(), platform::makeRandrDisplays(),
                                  platform::makeXScreenSource(), platform::makePulseSystemAudioSource(),
                                  platform::makeX265Compressor(std::make_shared<test::ManualQueue>())};
    // A display ID of 0 selects the main display.
    if (request.displayID == 0) request.displayID = desktop.displays->mainDisplay();

    // Builds a callback that appends to one list. It holds references into this object, so it must
    // not be called after the object is gone.
    const auto keepIn = [this](auto& list) {
        return [this, &list](auto report) {
            const std::lock_guard lock(mutex_);
            list.push_back(std::move(report));
            return true;
        };
    };
    capture_ = std::make_shared<ScreenCapture>(desktop);
    capture_->audioOpus = true;
    capture_->onVideo = keepIn(reports_.frames);
    capture_->onStatistics = keepIn(reports_.statistics);
    capture_->onAudio = keepIn(reports_.audio);
    capture_->onError = keepIn(reports_.errors);
    // The flag is read on each call, so a change takes effect while capture is running.
    capture_->canSubmitVideo = [this] { return !transportFull; };
    capture_->onPulse = [this](const diagnostics::StreamPipelinePulse& pulse) {
        const std::lock_guard lock(mutex_);
        if (pulse.stage == diagnostics::StreamPipelinePulse::Stage::captured) ++reports_.samples;
    };
    info_ = awaitResult(capture_->start(request));
}

DesktopCapture::~DesktopCapture() {
    awaitResult(capture_->stop());
}

DesktopCapture::Reports DesktopCapture::reports() const {
    const std::lock_guard lock(mutex_);
    return reports_;
}

// The condition runs with the mutex held, so it must not call reports() or waitFor() itself.
bool DesktopCapture::waitFor(const std::function<bool(const Reports&)>& condition) const {
    return test::waitUntil(
        [&] {
            const std::lock_guard lock(mutex_);
            return condition(reports_);
        },
        60s);
}

// Decodes frames in order until one satisfies the caller. The position in decoded_ outlasts the
// call, so a later call continues with the next frame and never sees an earlier picture again. A
// timeout or a failed decode gives an empty result.
std::optional<test::Picture> DesktopCapture::waitForPicture(const std::function<bool(const test::Picture&)>& wanted) {
    const transport::PacketizerHandle packetizer(transport::wn_video_packetizer_create());
    transport::VideoFrame frame;
    const auto takeNextFrame = [&](const Reports& reports) {
        // Copies the frame while the lock is held, since a new report may move the list's
        // elements.
        if (reports.frames.size() > decoded_) frame = reports.frames[decoded_];
        return reports.frames.size() > decoded_;
    };
    for (const Uptime deadline = systemUptime() + 60s; systemUptime() < deadline && waitFor(takeNextFrame);) {
        // Sequences start at 1 and have no gaps: the frame at index 0 must carry 1, and decoded_
        // then points to index 1.
        EXPECT_EQ(frame.sequence, ++decoded_);
        EXPECT_TRUE(transport::WendrelVideoPackets::make(packetizer.get(), frame, 0)) << "frame " << frame.sequence;
        auto picture = decoder_->decode(frame.bytes, frame.format);
        if (!picture) break;
        EXPECT_EQ(picture->keyframe, frame.keyframe);
        if (wanted(*picture)) return picture;
    }
    return std::nullopt;
}

}  // namespace wendrel::capture

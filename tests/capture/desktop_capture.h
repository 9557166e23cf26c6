// A real capture of the private desktop, with everything that it reports kept for the test.
#pragma once

#include <mutex>

#include "capture/screen_capture.h"
#include "support/decoder/video_decoder.h"

namespace wendrel::capture {

class DesktopCapture {
public:
    struct Reports {
        std::vector<transport::VideoFrame> frames;
        std::vector<wire::VideoStatistics> statistics;
        std::vector<Bytes> audio;
        std::vector<std::string> errors;
        int samples = 0;
    };

    // Of the main display, unless the request names another. Video is not resumed.
    explicit DesktopCapture(CaptureRequest request);
    ~DesktopCapture();

    ScreenCapture* operator->() const { return capture_.get(); }
    const wire::SessionInfo& info() const { return info_; }
    Reports reports() const;
    bool waitFor(const std::function<bool(const Reports&)>& condition) const;

    // Decodes on from the last call until a picture is as wanted. On the way, every frame must be next in
    // sequence, pass the packetizer and decode to what its flag says.
    std::optional<test::Picture> waitForPicture(const std::function<bool(const test::Picture&)>& wanted);

    std::atomic<bool> transportFull = false;

private:
    mutable std::mutex mutex_;
    Reports reports_;
    std::shared_ptr<ScreenCapture> capture_;
    wire::SessionInfo info_;
    std::unique_ptr<test::VideoDecoder> decoder_;
    std::size_t decoded_ = 0;
};

}  // namespace wendrel::capture

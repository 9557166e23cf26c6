// The client's screen: decodes a session's frames on a thread of its own and keeps the newest picture.
#pragma once

#include <mutex>

#include "base/queue.h"
#include "support/decoder/video_decoder.h"
#include "transport/video_frame.h"

namespace wendrel::test {

class Viewer {
public:
    // Lossy coding on a bad link blurs more than it would in the laboratory.
    static constexpr int tolerance = 16;

    struct Counts {
        int decoded = 0;
        int refused = 0;
        std::size_t bytes = 0;
    };

    // For each picture, on the decoder's thread, with the time at which its frame had arrived whole.
    std::function<void(const Picture&, const transport::VideoFrame&, Uptime arrival)> onPicture;

    // For `SessionOptions::onFrame`. The viewer outlives the session.
    std::function<void(transport::VideoFrame)> input();

    // Null before the first.
    std::shared_ptr<const Picture> picture() const;
    Counts counts() const;
    // Whether the newest picture has about that colour at that fraction of its width and height.
    bool shows(double x, double y, Rgb colour) const;

private:
    void decode(const transport::VideoFrame& frame, Uptime arrival);

    mutable std::mutex mutex_;
    std::shared_ptr<const Picture> picture_;
    Counts counts_;
    std::unique_ptr<VideoDecoder> decoder_;
    QueuePtr queue_ = makeThreadQueue("client.decode");
};

}  // namespace wendrel::test

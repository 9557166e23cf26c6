// Dumps every 600th source picture, for reproducing what an encoder made of it. The dumps show the user's screen, so
// they are private files, and the probe is off unless the environment names a folder.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "base/files.h"
#include "base/queue.h"

namespace wendrel::transport {

class VideoFrameProbe {
public:
    // An 8-bit NV12 picture, which need only last for the call.
    struct Picture {
        int width = 0;
        int height = 0;
        const std::uint8_t* luma = nullptr;
        std::size_t lumaStride = 0;
        const std::uint8_t* chroma = nullptr;
        std::size_t chromaStride = 0;
        bool fullRange = false;
    };

    // From WENDREL_VIDEO_FRAME_PROBE_DIR and WENDREL_VIDEO_FRAME_PROBE_WAIT_FOR_ARM.
    static VideoFrameProbe fromEnvironment();

    // A probe that is off.
    VideoFrameProbe() = default;
    // With `waitsForArm`, it dumps only while the folder holds a file named "arm". Files are written on the queue.
    VideoFrameProbe(Path directory, bool waitsForArm, QueuePtr queue);

    // From any thread. Failures are silent.
    void capture(const Picture& picture, std::uint64_t sequence) const;

private:
    Path directory_;
    bool waitsForArm_ = false;
    QueuePtr queue_;
    std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace wendrel::transport

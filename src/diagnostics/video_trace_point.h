// What the optional `onTrace` hooks of capture, encoders and sender receive: one frame at one step. A component builds
// no trace point while its hook is unset, and the host sets none.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace wendrel::diagnostics {

struct VideoTraceColor {
    std::uint32_t pixelFormat = 0;  // a four-character code
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t primaries = 0;
    std::int64_t transfer = 0;
    std::int64_t matrix = 0;
    std::int64_t space = 0;
    bool icc = false;
    double gamma = 0;

    bool operator==(const VideoTraceColor&) const = default;
};

struct VideoTracePoint {
    // Clients share these numbers; the stages from `receiverPolled` on are theirs.
    enum class Stage {
        captured = 1,
        encoderSubmit,
        encoded,
        sendQueued,
        sendCompleted,
        receiverPolled,
        decoded,
        presentEnqueued,
        displayObserved,
        rendererReset,
    };

    // Why the step did not go as usual.
    enum class Reason {
        none = 0,
        busy,
        encoderDrop,
        encoderError,
        sendRejected,
        sendError,
        skippedPresentation,
        formatChanged,
        formatMismatch,
        decoderError,
        decoderOutputMissing,
        layerError,
        notReady,
        stopped,
    };

    Stage stage;
    std::uint64_t sequence = 0;
    std::uint64_t captureID = 0;
    bool keyframe = false;
    Uptime uptime = systemUptime();
    double durationMS = 0;
    std::int64_t bytes = 0;
    std::int32_t status = 0;
    std::int64_t depth = 0;
    std::int64_t errorCode = 0;
    std::int64_t packetCount = 0;
    std::int64_t failedPackets = 0;
    std::optional<VideoTraceColor> color{};
    Reason reason = Reason::none;
    double assemblyMS = 0;
    double readyWaitMS = 0;
    double sourcePTS = 0;
    std::int64_t dirtyRects = 0;
};

}  // namespace wendrel::diagnostics

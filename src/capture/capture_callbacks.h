// What a capture tells its session. They are set before the capture starts, and run on its video queue, except
// `onAudio`, which runs on its audio queue. None may block.
#pragma once

#include <functional>
#include <string>

#include "diagnostics/pipeline_pulse.h"
#include "diagnostics/video_trace_point.h"
#include "transport/video_frame.h"
#include "wire/video_statistics.h"

namespace wendrel::capture {

struct CaptureCallbacks {
    std::function<void(const diagnostics::VideoTracePoint&)> onTrace;
    std::function<void(const diagnostics::StreamPipelinePulse&)> onPulse;
    // False refuses the frame, and makes the next one a keyframe.
    std::function<bool(transport::VideoFrame)> onVideo;
    // False holds frames back before they are encoded.
    std::function<bool()> canSubmitVideo;
    // New parameter sets, ahead of the first frame that needs them.
    std::function<void(const wire::VideoFormat&)> onFormat;
    // At most once a second, and only while frames are being submitted.
    std::function<void(const wire::VideoStatistics&)> onStatistics;
    std::function<void(Bytes)> onAudio;
    std::function<void(const std::string&)> onError;
};

}  // namespace wendrel::capture

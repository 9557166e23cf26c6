// One timed observation of a frame, or of the cursor, at one stage of the media pipeline. A stage fills only the
// fields that it knows, and builds a pulse only while somebody listens.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "diagnostics/cursor_diagnostic_gate.h"
#include "diagnostics/metric.h"

namespace wendrel::diagnostics {

// Where one software encode spent its time.
struct StreamEncoderTiming {
    double workerQueueMS = 0;
    double rateUpdateMS = 0;
    double inputMS = 0;
    double nativeMS = 0;
    double chromaMS = 0;
    double codecMS = 0;
    double outputMS = 0;
    double copyMS = 0;
    double callbackQueueMS = 0;
    std::int64_t speed = 0;
    std::int64_t flags = 0;
    bool intraSearch = false;

    MetricNumbers numbers() const;
};

struct StreamPipelinePulse {
    // Recorded by number. `received`, `decoded` and `presented` happen on the client.
    enum class Stage { captured = 1, encoded, received, decoded, presented, sent, cursorVisibility, prepared };

    Stage stage;
    std::uint64_t sequence = 0;
    std::uint64_t captureID = 0;
    std::int64_t bytes = 0;
    double durationMS = 0;
    std::int64_t depth = 0;  // frames pending at a receiver
    bool keyframe = false;
    bool waiting = false;  // a receiver waits for a keyframe
    std::int64_t losses = 0;
    double packetAgeMS = -1;
    double completeAgeMS = -1;
    double queueMS = 0;
    std::int64_t packets = 0;
    std::int64_t failedPackets = 0;
    bool hidden = false;  // the system cursor
    std::optional<double> pacingMS{};
    std::optional<double> rateMbps{};
    std::optional<std::int64_t> burstPackets{};
    std::optional<double> sourcePTS{};
    std::optional<std::uint32_t> payloadCRC32{};
    std::optional<bool> sourceLeaseChanged{};
    std::optional<CursorDiagnosticSnapshot> cursor{};
    std::optional<StreamEncoderTiming> encoderTiming{};
    Uptime uptime = systemUptime();
    Date time = systemDate();

    // The fields that mean something at this stage.
    MetricNumbers numbers() const;
};

}  // namespace wendrel::diagnostics

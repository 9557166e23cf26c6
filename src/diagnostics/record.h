// One line of a diagnostics file. Clients share the vocabulary, so it has words that the host never writes.
#pragma once

#include <optional>
#include <string>

#include "base/clock.h"
#include "base/fields.h"
#include "base/uuid.h"
#include "diagnostics/metric.h"

namespace wendrel::diagnostics {

WENDREL_NAMED_ENUM(StreamDiagnosticEvent, keyboardShortcut, videoFrame, videoIssue, appLaunch, sessionStart, sample,
                   firstFrame, transportChange, videoLoss, resync, renderRejected, sessionEnd, pointerState,
                   cursorVisibility, pipelinePulse);
WENDREL_NAMED_ENUM(StreamDiagnosticPhase, idle, connecting, active, inactive, ended);
WENDREL_NAMED_ENUM(StreamDiagnosticRoute, automatic, tailscale, portForwarding);

struct StreamDiagnosticMetadata {
    std::string appVersion;
    std::string appBuild;
    std::string osVersion;
    std::string deviceModel;
    std::optional<std::string> engine{};
    std::optional<std::string> codec{};
    std::optional<StreamDiagnosticRoute> route{};

    WENDREL_FIELDS(appVersion, appBuild, osVersion, deviceModel, engine, codec, route)
};

struct StreamDiagnosticRecord {
    static constexpr int schemaVersion = 2;

    StreamDiagnosticEvent event;
    StreamDiagnosticPhase phase = StreamDiagnosticPhase::idle;
    std::optional<Uuid> session{};
    std::optional<StreamDiagnosticMetadata> metadata{};
    MetricNumbers numbers{};
    std::optional<Uuid> marker{};
    Date time = systemDate();
    Uptime uptime = systemUptime();

    // Zero in place of an uptime that is not finite.
    Uptime finiteUptime() const;
    // JSON with sorted keys, and a line feed. Numbers that are not finite are left out, and long metadata is cut.
    std::string line() const;
};

}  // namespace wendrel::diagnostics

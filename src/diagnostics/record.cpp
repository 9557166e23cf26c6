#include "diagnostics/record.h"

#include <cmath>
#include <ctime>

#include "base/json.h"
#include "base/text.h"

namespace wendrel::diagnostics {
namespace {

// Limits in characters.
constexpr std::size_t codecLimit = 16;
constexpr std::size_t versionLimit = 32;
constexpr std::size_t descriptionLimit = 80;

struct Line {
    StreamDiagnosticEvent event;
    std::optional<Uuid> marker;
    std::optional<StreamDiagnosticMetadata> metadata;
    std::map<std::string, double> metrics;
    StreamDiagnosticPhase phase;
    int schemaVersion;
    std::optional<Uuid> session;
    std::string time;
    double uptime;

    WENDREL_FIELDS(event, marker, metadata, metrics, phase, schemaVersion, session, time, uptime)
};

std::optional<StreamDiagnosticMetadata> shortened(std::optional<StreamDiagnosticMetadata> metadata) {
    if (!metadata) return std::nullopt;
    const auto cut = [](std::string& text, std::size_t limit) { text.resize(firstCharacters(text, limit).size()); };
    cut(metadata->appVersion, versionLimit);
    cut(metadata->appBuild, versionLimit);
    cut(metadata->osVersion, descriptionLimit);
    cut(metadata->deviceModel, descriptionLimit);
    if (metadata->engine) cut(*metadata->engine, versionLimit);
    if (metadata->codec) cut(*metadata->codec, codecLimit);
    return metadata;
}

std::map<std::string, double> finiteMetrics(const MetricNumbers& numbers) {
    std::map<std::string, double> metrics;
    for (const auto& [metric, value] : numbers) {
        if (std::isfinite(value)) metrics.emplace(rawValue(metric), value);
    }
    return metrics;
}

std::string internetDateTime(Date date) {
    const auto wholeSeconds = static_cast<std::time_t>(std::floor(unixTime(date)));
    std::tm utc{};
    gmtime_r(&wholeSeconds, &utc);
    char text[32];
    return {text, std::strftime(text, sizeof text, "%FT%TZ", &utc)};
}

}  // namespace

Uptime StreamDiagnosticRecord::finiteUptime() const {
    return std::isfinite(seconds(uptime)) ? uptime : Uptime{};
}

std::string StreamDiagnosticRecord::line() const {
    return encodeJson(Line{event, marker, shortened(metadata), finiteMetrics(numbers), phase, schemaVersion, session,
                           internetDateTime(time), seconds(finiteUptime())}) +
           '\n';
}

}  // namespace wendrel::diagnostics

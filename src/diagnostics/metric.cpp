/*
 * Converts between metrics and their text keys through one array, built from the same list as the
 * enumeration, so that a metric's value is its index.
 */
#include "diagnostics/metric.h"

#include <algorithm>

namespace wendrel::diagnostics {
namespace {

#define WENDREL_NAME_AS_KEY(name) #name,
#define WENDREL_SPELLED_KEY(name, key) key,
constexpr std::string_view keys[] = {WENDREL_DIAGNOSTIC_METRICS(WENDREL_NAME_AS_KEY, WENDREL_SPELLED_KEY)};

static_assert(std::size(keys) == 210, "Clients know exactly these keys");

}  // namespace

std::string_view rawValue(StreamDiagnosticMetric metric) {
    return keys[static_cast<std::size_t>(metric)];
}

std::optional<StreamDiagnosticMetric> metricNamed(std::string_view key) {
    // A linear search; the match is exact, including case.
    const auto* found = std::ranges::find(keys, key);
    if (found == std::end(keys)) return std::nullopt;
    return static_cast<StreamDiagnosticMetric>(found - keys);
}

}  // namespace wendrel::diagnostics

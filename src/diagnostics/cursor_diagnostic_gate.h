// The cursor is sampled sixty times a second, which is far more than diagnostics should record.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "diagnostics/metric.h"

namespace wendrel::diagnostics {

struct CursorDiagnosticSnapshot {
    std::int64_t stage = 0;
    std::uint64_t sequence = 0;
    std::int64_t shapeID = 0;
    std::int64_t pngBytes = 0;
    bool visible = false;
    bool systemHidden = false;
    bool imageAvailable = false;
    std::int64_t status = 0;
    std::int64_t rejected = 0;
    std::int64_t reasons = 0;

    MetricNumbers numbers() const;
    bool operator==(const CursorDiagnosticSnapshot&) const = default;
};

// Lets changes through a few times a second, and an unchanged state now and then. A new sequence is no change.
class CursorDiagnosticGate {
public:
    static constexpr Seconds changeInterval = 250ms;
    static constexpr Seconds repeatInterval = 5s;

    bool admit(CursorDiagnosticSnapshot snapshot, Uptime now);

private:
    std::optional<CursorDiagnosticSnapshot> previous_;
    Uptime last_ = never;
};

}  // namespace wendrel::diagnostics

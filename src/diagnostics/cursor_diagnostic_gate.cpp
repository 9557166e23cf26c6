/*
 * Flattens a cursor state into metrics, and limits how often such states are recorded by comparing
 * each with the last one admitted.
 */
#include "diagnostics/cursor_diagnostic_gate.h"

#include <cmath>

namespace wendrel::diagnostics {

MetricNumbers CursorDiagnosticSnapshot::numbers() const {
    using enum StreamDiagnosticMetric;
    MetricNumbers numbers;
    set(numbers, cursorStage, stage);
    set(numbers, cursorSequence, sequence);
    set(numbers, cursorShapeID, shapeID);
    set(numbers, cursorPNGBytes, pngBytes);
    set(numbers, cursorVisible, visible);
    set(numbers, hostCursorHidden, systemHidden);
    set(numbers, cursorImageAvailable, imageAvailable);
    set(numbers, cursorStatus, status);
    set(numbers, cursorRejected, rejected);
    set(numbers, cursorOverlayReasons, reasons);
    return numbers;
}

bool CursorDiagnosticGate::admit(CursorDiagnosticSnapshot snapshot, Uptime now) {
    if (!std::isfinite(seconds(now))) return false;
    // Cleared in the local copy only, so that the comparison ignores it.
    snapshot.sequence = 0;
    // One second after an admission, a changed state passes and an equal one is refused. Refusals
    // leave the stored state and time alone.
    if (now - last_ < (snapshot == previous_ ? repeatInterval : changeInterval)) return false;
    previous_ = snapshot;
    last_ = now;
    return true;
}

}  // namespace wendrel::diagnostics

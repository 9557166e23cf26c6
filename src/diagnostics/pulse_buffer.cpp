#include "diagnostics/pulse_buffer.h"

#include <cmath>

namespace wendrel::diagnostics {

StreamPulseBuffer::StreamPulseBuffer(std::shared_ptr<StreamDiagnosticStore> store, Uuid session, bool enabled)
    : store_(std::move(store)), session_(session), enabled_(enabled) {}

void StreamPulseBuffer::record(const StreamPipelinePulse& pulse) {
    const std::lock_guard lock(mutex_);
    if (!enabled_ || finished_ || !std::isfinite(seconds(pulse.uptime))) return;
    points_.reserve(StreamDiagnosticStore::maximumBatch);
    points_.push_back(pulse);
    if (points_.size() == StreamDiagnosticStore::maximumBatch) handOver();
    if (!delayedBatch_)
        delayedBatch_ = store_->queue().after(batchDelay, weakly(this, &StreamPulseBuffer::delayElapsed));
}

void StreamPulseBuffer::setEnabled(bool enabled) {
    const std::lock_guard lock(mutex_);
    enabled_ = enabled;
    if (!enabled) points_.clear();
}

void StreamPulseBuffer::finish() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    handOver();
}

void StreamPulseBuffer::delayElapsed() {
    const std::lock_guard lock(mutex_);
    delayedBatch_.reset();
    handOver();
}

void StreamPulseBuffer::handOver() {
    store_->recordPulses(std::exchange(points_, {}), session_);
}

}  // namespace wendrel::diagnostics

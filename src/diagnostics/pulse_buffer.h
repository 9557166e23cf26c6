// Collects one session's pulses and hands them to the store in batches, so that a pulse costs its stage one lock and
// one append. Any thread may call. Always owned by a shared_ptr.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "diagnostics/store.h"

namespace wendrel::diagnostics {

class StreamPulseBuffer : public std::enable_shared_from_this<StreamPulseBuffer> {
public:
    static constexpr Seconds batchDelay = 1s;

    StreamPulseBuffer(std::shared_ptr<StreamDiagnosticStore> store, Uuid session, bool enabled);

    void record(const StreamPipelinePulse& pulse);
    // Switching off discards the pulses that wait.
    void setEnabled(bool enabled);
    // Hands over the pulses that wait, and ignores later ones.
    void finish();

private:
    void delayElapsed();
    void handOver();

    const std::shared_ptr<StreamDiagnosticStore> store_;
    const Uuid session_;

    std::mutex mutex_;  // taken before the store's
    std::vector<StreamPipelinePulse> points_;
    bool enabled_;
    bool finished_ = false;
    Timer delayedBatch_;
};

}  // namespace wendrel::diagnostics

#include "diagnostics/store.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/error.h"

namespace wendrel::diagnostics {

struct StreamDiagnosticStore::State {
    State(Path directory, Limits limits)
        : maximumPending(std::max<std::int64_t>(limits.pending, 1)), log(std::move(directory), limits) {}

    void write(std::span<const StreamDiagnosticRecord> records, Uptime now) {
        try {
            std::vector<std::string> lines;
            for (const StreamDiagnosticRecord& record : records) lines.push_back(record.line());
            dropped +=
                static_cast<std::int64_t>(std::erase_if(lines, [&](const auto& line) { return !log.fits(line); }));
            log.append(lines, now);
            writeFailed = false;
        } catch (const Error&) {
            writeFailed = true;
            log.close();
        }
    }

    const std::int64_t maximumPending;
    // Work is posted under this lock, so the queue sees admissions and switches in the order that they happened.
    std::mutex mutex;
    bool accepting = true;
    std::atomic<std::int64_t> pending = 0;
    std::atomic<std::int64_t> dropped = 0;
    std::atomic<bool> writeFailed = false;
    RotatingLog log;  // on the queue only
};

StreamDiagnosticStore::StreamDiagnosticStore(Path directory, Path exports, Limits limits, QueuePtr queue)
    : exports_(std::move(exports)),
      state_(std::make_shared<State>(std::move(directory), limits)),
      queue_(std::move(queue)) {}

template <class Write>
void StreamDiagnosticStore::submit(Write write) {
    const std::lock_guard lock(state_->mutex);
    if (!state_->accepting) return;
    if (state_->pending >= state_->maximumPending) {
        ++state_->dropped;
        return;
    }
    ++state_->pending;
    queue_->post([state = state_, write = std::move(write)] {
        write(*state);
        --state->pending;
    });
}

bool StreamDiagnosticStore::isEnabled() const {
    const std::lock_guard lock(state_->mutex);
    return state_->accepting;
}

void StreamDiagnosticStore::setEnabled(bool enabled) {
    const std::lock_guard lock(state_->mutex);
    state_->accepting = enabled;
    if (!enabled) queue_->post([state = state_] { state->log.close(); });
}

void StreamDiagnosticStore::record(StreamDiagnosticRecord record) {
    submit([record = std::move(record)](State& state) { state.write({&record, 1}, record.finiteUptime()); });
}

void StreamDiagnosticStore::recordPulses(std::vector<StreamPipelinePulse> pulses, Uuid session) {
    if (pulses.empty()) return;
    if (pulses.size() > maximumBatch) pulses.erase(pulses.begin(), pulses.end() - maximumBatch);
    submit([pulses = std::move(pulses), session](State& state) {
        std::vector<StreamDiagnosticRecord> records;
        for (const StreamPipelinePulse& pulse : pulses) {
            records.push_back({.event = StreamDiagnosticEvent::pipelinePulse,
                               .phase = StreamDiagnosticPhase::active,
                               .session = session,
                               .numbers = pulse.numbers(),
                               .time = pulse.time,
                               .uptime = pulse.uptime});
        }
        state.write(records, systemUptime());
    });
}

std::int64_t StreamDiagnosticStore::dropped() const {
    return state_->dropped;
}

bool StreamDiagnosticStore::writeFailed() const {
    return state_->writeFailed;
}

}  // namespace wendrel::diagnostics

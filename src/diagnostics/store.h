// Writes diagnostics records to disk on a queue of its own. Any thread may call, and none waits for the disk or hears
// of a failure: when too many writes are in flight, the surplus is dropped and counted.
#pragma once

#include <memory>
#include <vector>

#include "base/queue.h"
#include "diagnostics/pipeline_pulse.h"
#include "diagnostics/record.h"
#include "diagnostics/rotating_log.h"

namespace wendrel::diagnostics {

class StreamDiagnosticStore {
public:
    using Limits = DiagnosticLimits;
    static constexpr std::size_t maximumBatch = 512;

    // Starts enabled, and touches no file before the first record.
    StreamDiagnosticStore(Path directory, Path exports, Limits limits = {},
                          QueuePtr queue = makeThreadQueue("app.wendrel.diagnostics"));

    bool isEnabled() const;
    // Switching off ends the current file, after the records that are already on their way.
    void setEnabled(bool enabled);

    void record(StreamDiagnosticRecord record);
    // One write for all of them, or for the newest `maximumBatch`.
    void recordPulses(std::vector<StreamPipelinePulse> pulses, Uuid session);

    // Records and batches refused for lack of room, and lines too long to write.
    std::int64_t dropped() const;
    // Whether the last write failed.
    bool writeFailed() const;
    // Where copies for sharing belong. The host makes none.
    const Path& exports() const { return exports_; }
    Queue& queue() const { return *queue_; }

private:
    struct State;

    template <class Write>
    void submit(Write write);

    Path exports_;
    std::shared_ptr<State> state_;  // shared with the writes in flight
    QueuePtr queue_;
};

}  // namespace wendrel::diagnostics

// Answers, on this computer alone, whether a client could reach it directly: three probes at once under one
// deadline. It knows nothing of sockets; direct_probes.h has the real probes. Used on the main queue.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/queue.h"

namespace wendrel::direct {

class DirectConnectionCheck {
public:
    static constexpr Seconds defaultTimeout = 7s;

    enum class State { notChecked, checking, passed, failed };

    struct Report {
        // The signaling path of a paired device.
        State server = State::notChecked;
        // A public UDP address.
        State udp = State::notChecked;
        // The owner's presence.
        State registration = State::notChecked;
        std::optional<Date> completedAt;

        bool running() const {
            return server == State::checking || udp == State::checking || registration == State::checking;
        }
        bool passed() const { return server == State::passed && udp == State::passed && registration != State::failed; }

        bool operator==(const Report&) const = default;
    };

    // May be called at once or later, from any thread, and more than once: the first call counts.
    using Verdict = std::function<void(bool passed)>;
    // Its handle is dropped when the check ends, with or without its verdict.
    using Probe = std::function<Handle(Verdict)>;

    explicit DirectConnectionCheck(QueuePtr queue) : queue_(std::move(queue)) {}

    const Report& report() const { return report_; }
    std::function<void(const Report&)> onChange;

    // Does nothing while a check is running.
    void start(const Probe& server, const Probe& udp, const Probe& registration = {}, Seconds timeout = defaultTimeout);
    // Abandons the running check, if any, and empties the report.
    void cancel();

    // Whether an ICE description has a UDP address that a STUN server reported.
    static bool hasPublicCandidate(std::string_view description);

private:
    using Step = State Report::*;

    void run(const Probe& probe, Step step);
    void complete(Step step, bool passed);
    void finish();
    void endProbes();

    QueuePtr queue_;
    Report report_;
    std::vector<Handle> cleanup_;
    Timer deadline_;
    Lifetime generation_;
};

}  // namespace wendrel::direct

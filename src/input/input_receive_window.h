// Turns input messages that were lost, repeated and reordered into the gap-free stream to apply. Lost pointer motion is
// not waited for: a later snapshot replays it as one move. Nothing is reported about a dropped message, since the
// client resends whatever stays unacknowledged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "input/input_message.h"

namespace wendrel::input {

class InputReceiveWindow {
public:
    static constexpr std::size_t capacity = 512;  // messages held, and how far ahead one may be
    static constexpr double maximumReplayStep = 10'000;
    static constexpr double maximumReplaySteps = 1024;

    explicit InputReceiveWindow(bool motionSnapshots = false) : motionSnapshots_(motionSnapshots) {}

    // The messages to apply now, in order and without snapshots.
    std::vector<InputMessage> receive(InputMessage message);

    std::uint64_t acknowledged() const { return acknowledged_; }
    std::size_t pendingCount() const { return buffered_.size(); }
    bool motionSnapshots() const { return motionSnapshots_; }

private:
    bool accepts(const InputMessage& message) const;
    void dropSupersededMotion(const InputMessage& newer);
    std::optional<InputMessage> takeNext();
    bool replay(const InputMotionSnapshot& motion, std::vector<InputMessage>& ready);

    std::uint64_t acknowledged_ = 0;
    std::map<std::uint64_t, InputMessage> buffered_;
    std::optional<InputMotionSnapshot> appliedMotion_;  // the run that `acknowledged_` is part of
    bool motionSnapshots_;
};

}  // namespace wendrel::input

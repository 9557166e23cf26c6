#include "input/input_receive_window.h"

#include <algorithm>
#include <cmath>

namespace wendrel::input {
namespace {

// Whether the message's snapshot covers everything between `acknowledged` and the message itself. A valid snapshot
// ends at its message or just before it, so only its start is in question.
bool bridges(const InputMessage& message, std::uint64_t acknowledged) {
    return message.motion && message.motion->first - 1 <= acknowledged;
}

bool sameRun(const InputMotionSnapshot& a, const InputMotionSnapshot& b) {
    return a.first == b.first && a.event.action == b.event.action && a.event.modifiers == b.event.modifiers;
}

}  // namespace

std::vector<InputMessage> InputReceiveWindow::receive(InputMessage message) {
    if (!accepts(message)) return {};
    if (message.motion) dropSupersededMotion(message);
    if (buffered_.size() >= capacity && !buffered_.contains(message.sequence)) return {};
    buffered_.try_emplace(message.sequence, std::move(message));

    std::vector<InputMessage> ready;
    while (auto next = takeNext()) {
        if (next->motion && acknowledged_ < next->motion->last && !replay(*next->motion, ready)) break;
        if (acknowledged_ < next->sequence) {
            acknowledged_ = next->sequence;
            appliedMotion_.reset();
            ready.push_back({next->sequence, std::move(next->event)});
        }
        buffered_.erase(buffered_.begin(), buffered_.upper_bound(acknowledged_));
    }
    return ready;
}

bool InputReceiveWindow::accepts(const InputMessage& message) const {
    if (!message.valid() || message.sequence <= acknowledged_) return false;
    if (message.motion && !motionSnapshots_) return false;
    return message.sequence - acknowledged_ <= capacity || bridges(message, acknowledged_);
}

void InputReceiveWindow::dropSupersededMotion(const InputMessage& newer) {
    std::erase_if(buffered_, [&](const auto& entry) {
        const auto& [sequence, held] = entry;
        return sequence < newer.sequence && held.motion && held.motion->first == newer.motion->first &&
               held.motion->last == sequence;
    });
}

std::optional<InputMessage> InputReceiveWindow::takeNext() {
    const auto next = std::ranges::find_if(buffered_, [&](const auto& entry) {
        return entry.first - 1 == acknowledged_ || bridges(entry.second, acknowledged_);
    });
    if (next == buffered_.end()) return std::nullopt;
    return std::move(buffered_.extract(next).mapped());
}

// False when the snapshot contradicts what was applied of its run, or asks for too much.
bool InputReceiveWindow::replay(const InputMotionSnapshot& motion, std::vector<InputMessage>& ready) {
    const bool continuing = acknowledged_ >= motion.first;
    if (continuing && !(appliedMotion_ && sameRun(*appliedMotion_, motion))) return false;

    wire::RemoteInput step = motion.event;
    double steps = 1;
    if (step.action == wire::RemoteInput::Action::relativeMove) {
        if (continuing) {
            step.x -= appliedMotion_->event.x;
            step.y -= appliedMotion_->event.y;
        }
        steps = std::max(1.0, std::ceil(std::max(std::abs(step.x), std::abs(step.y)) / maximumReplayStep));
        if (steps > maximumReplaySteps) return false;
        step.x /= steps;
        step.y /= steps;
    }
    ready.insert(ready.end(), static_cast<std::size_t>(steps), InputMessage{motion.last, step});
    appliedMotion_ = motion;
    acknowledged_ = motion.last;
    return true;
}

}  // namespace wendrel::input

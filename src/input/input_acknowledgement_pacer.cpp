#include "input/input_acknowledgement_pacer.h"

#include <algorithm>
#include <utility>

namespace wendrel::input {

std::optional<std::uint64_t> InputAcknowledgementPacer::submit(std::uint64_t acknowledged, Uptime now) {
    pending_ = std::max(pending_.value_or(0), acknowledged);
    if (now < lastSent_ + interval_) return std::nullopt;
    return flush(now);
}

std::optional<std::uint64_t> InputAcknowledgementPacer::flush(Uptime now) {
    if (pending_) lastSent_ = now;
    return std::exchange(pending_, std::nullopt);
}

std::optional<Uptime> InputAcknowledgementPacer::deadline() const {
    if (!pending_) return std::nullopt;
    return lastSent_ + interval_;
}

}  // namespace wendrel::input

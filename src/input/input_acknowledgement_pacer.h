// Keeps a burst of input from being answered by a burst of acknowledgements. They are cumulative, so only the highest
// one that waits needs to go out.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace wendrel::input {

class InputAcknowledgementPacer {
public:
    static constexpr Seconds defaultInterval = 2ms;

    explicit InputAcknowledgementPacer(Seconds interval = defaultInterval) : interval_(interval) {}

    // The value to send now. With nothing, the caller must `flush` at the `deadline`.
    std::optional<std::uint64_t> submit(std::uint64_t acknowledged, Uptime now);
    std::optional<std::uint64_t> flush(Uptime now);
    // Absent while nothing waits.
    std::optional<Uptime> deadline() const;

private:
    Seconds interval_;
    Uptime lastSent_ = never;
    std::optional<std::uint64_t> pending_;
};

}  // namespace wendrel::input

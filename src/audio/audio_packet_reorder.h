// Puts Opus stream packets back into order, waiting only a moment for a missing one. Anything else passes straight
// through, after whatever was held.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"

namespace wendrel::audio {

class AudioPacketReorder {
public:
    struct Item {
        Bytes data;
        Uptime arrival;
    };

    static constexpr Seconds defaultGrace = 8ms;

    explicit AudioPacketReorder(Seconds grace = defaultGrace);

    // Both give the packets that can be played now, in order.
    std::vector<Item> offer(Bytes data, Uptime arrival);
    std::vector<Item> drain(Uptime now, bool force = false);

    bool hasPending() const { return !pending_.empty(); }
    std::size_t count() const { return pending_.size(); }
    void reset();

private:
    static constexpr Seconds maximumGrace = 20ms;
    static constexpr std::size_t maximumHeld = 7;
    // Sequence numbers wrap. One that is further ahead than this is behind.
    static constexpr std::uint32_t farthestAhead = (1u << 31) - 2;

    std::optional<std::uint32_t> next_;
    std::map<std::uint32_t, Item> pending_;
    Seconds grace_;
};

}  // namespace wendrel::audio

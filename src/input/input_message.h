// One numbered step of the client's input stream, and the rules that it must obey before anything acts on it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/fields.h"
#include "wire/remote_input.h"

namespace wendrel::input {

// The state of a run of pointer motion, so that any later message makes good the ones that were lost.
struct InputMotionSnapshot {
    static constexpr double maximumCoordinate = 1e9;

    std::uint64_t first = 0;
    std::uint64_t last = 0;
    wire::RemoteInput event;  // for relative motion, x and y are the total since `first`

    bool valid() const;

    WENDREL_FIELDS(first, last, event)
};

// Without an event, it asks for all held input to be released.
struct InputMessage {
    std::uint64_t sequence = 0;  // from 1
    std::optional<wire::RemoteInput> event{};
    std::optional<InputMotionSnapshot> motion{};

    bool valid() const;

    WENDREL_FIELDS(sequence, event, motion)
};

bool movesPointer(const wire::RemoteInput& event);
// Whether the text is UTF-8 and short enough to be typed.
bool isTypable(std::string_view text);

}  // namespace wendrel::input

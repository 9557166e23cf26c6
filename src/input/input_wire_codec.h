// Reads the payload of an input datagram, in the form that the session agreed on. docs/protocol/input.md has both.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "input/input_message.h"

namespace wendrel::input {

struct InputWireCodec {
    static constexpr std::size_t maximumBytes = 1100;

    // Nothing for anything but one complete, valid message.
    static std::optional<InputMessage> decode(ByteView payload, bool binary);
};

}  // namespace wendrel::input

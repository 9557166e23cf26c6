// CRC-32 values that let diagnostics tell a damaged payload from a bad encode.
#pragma once

#include <optional>

#include "base/bytes.h"

namespace wendrel::transport {

struct VideoPayloadIntegrity {
    // Whether WENDREL_VIDEO_INTEGRITY_CHECK was "1" when this was first asked.
    static bool enabled();
    // Absent unless enabled.
    static std::optional<std::uint32_t> checksum(ByteView payload);
    // Continues a value that began at 0, enabled or not.
    static std::uint32_t update(std::uint32_t running, ByteView bytes);
};

}  // namespace wendrel::transport

/*
 * Computes CRC-32 values over payload bytes with zlib, behind an environment switch that gates
 * checksum() but not update().
 */
#include "transport/video_payload_integrity.h"

#include <cstdlib>

#include <zlib.h>

namespace wendrel::transport {

bool VideoPayloadIntegrity::enabled() {
    static const bool requested = [] {
        const char* value = std::getenv("WENDREL_VIDEO_INTEGRITY_CHECK");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return requested;
}

std::optional<std::uint32_t> VideoPayloadIntegrity::checksum(ByteView payload) {
    if (!enabled()) return std::nullopt;
    return update(0, payload);
}

// Calls can be chained: update(update(0, a), b) equals the value over a followed by b, so a
// payload may arrive in pieces.
std::uint32_t VideoPayloadIntegrity::update(std::uint32_t running, ByteView bytes) {
    // zlib takes a null pointer as a request to start over.
    if (bytes.empty()) return running;
    return static_cast<std::uint32_t>(::crc32_z(running, bytes.data(), bytes.size()));
}

}  // namespace wendrel::transport

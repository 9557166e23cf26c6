#include "platform/linux/monitor_identity.h"

#include <algorithm>
#include <array>

namespace wendrel::platform {
namespace {

constexpr std::array<std::uint8_t, 8> edidHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t blockSize = 128;
constexpr std::size_t vendorOffset = 8;
constexpr std::size_t modelOffset = 10;
constexpr std::size_t serialOffset = 12;
constexpr std::array<std::size_t, 4> descriptorOffsets{54, 72, 90, 108};
constexpr std::uint32_t nameDescriptorTag = 0x000000FC;
constexpr std::size_t descriptorTextOffset = 5;
constexpr std::size_t descriptorTextSize = 13;

std::uint32_t readLittleEndian(ByteView bytes) {
    std::uint32_t value = 0;
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) value = value << 8 | *byte;
    return value;
}

std::string monitorName(ByteView edid) {
    for (std::size_t offset : descriptorOffsets) {
        if (readUInt32(edid, offset) != nameDescriptorTag) continue;
        const ByteView text = edid.subspan(offset + descriptorTextOffset, descriptorTextSize);
        std::string name(text.begin(), std::ranges::find_if(text, [](std::uint8_t c) { return c < ' ' || c > '~'; }));
        name.erase(name.find_last_not_of(' ') + 1);
        return name;
    }
    return {};
}

}  // namespace

std::optional<MonitorIdentity> MonitorIdentity::fromEdid(ByteView edid) {
    if (edid.size() < blockSize || !std::ranges::equal(edid.first(edidHeader.size()), edidHeader)) return std::nullopt;
    return MonitorIdentity{.vendor = readUInt16(edid, vendorOffset),
                           .model = readLittleEndian(edid.subspan(modelOffset, 2)),
                           .serial = readLittleEndian(edid.subspan(serialOffset, 4)),
                           .name = monitorName(edid)};
}

}  // namespace wendrel::platform

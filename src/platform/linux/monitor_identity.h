// Who a monitor says it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace wendrel::platform {

struct MonitorIdentity {
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::string name;  // may be empty

    // From the first block of a monitor's EDID. Nothing when the bytes are not one.
    static std::optional<MonitorIdentity> fromEdid(ByteView edid);
};

}  // namespace wendrel::platform

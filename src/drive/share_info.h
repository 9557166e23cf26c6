// What the interface shows of a shared folder.
#pragma once

#include "base/fields.h"
#include "base/uuid.h"

namespace wendrel::drive {

// The client's offer of a folder: the payload of `fileShareInfo`.
struct USBShareInfo {
    Uuid id;
    std::string name;
    // False withdraws the offer.
    bool active = false;
    bool writable = false;
    std::optional<std::int64_t> binaryVersion;
    WENDREL_FIELDS(id, name, active, writable, binaryVersion)

    bool operator==(const USBShareInfo&) const = default;
};

struct USBTransferProgress {
    enum class Phase { transferring, finishing, finished, failed };

    Uuid id;
    std::string name;
    // From this computer into the client's folder.
    bool uploading = false;
    std::int64_t confirmed = 0;
    std::optional<std::int64_t> total;
    Phase phase = Phase::transferring;

    bool operator==(const USBTransferProgress&) const = default;
};

}  // namespace wendrel::drive

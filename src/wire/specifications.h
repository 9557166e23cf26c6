#pragma once

#include <string>

#include "base/fields.h"
#include "platform/machine.h"

namespace wendrel::wire {

// This computer in a few lines, ready to be shown.
struct MacSpecifications {
    std::string cpu;
    int cores = 0;
    std::string memory;
    std::string storage;
    std::string available;
    std::string system;
    WENDREL_FIELDS(cpu, cores, memory, storage, available, system)

    static MacSpecifications read(const platform::Machine& machine);

    bool operator==(const MacSpecifications&) const = default;
};

// "950 KB", "1.2 MB", "3.45 GB". Files count in steps of 1000 and memory in steps of 1024.
std::string byteCountText(std::uint64_t bytes, int step = 1000);

}  // namespace wendrel::wire

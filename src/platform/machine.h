#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wendrel::platform {

struct MachineFacts {
    std::string name;
    std::optional<std::string> processor;
    int cores = 0;
    std::uint64_t memoryBytes = 0;
    std::uint64_t storageBytes = 0;
    std::uint64_t availableBytes = 0;
    std::string system;
};

class Machine {
public:
    virtual ~Machine() = default;
    virtual MachineFacts facts() const = 0;
};

}  // namespace wendrel::platform

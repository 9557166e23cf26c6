// Multiplies ranges of bytes by a field element, with whatever vector instructions the running processor has.
// Every set computes the same bytes. Ranges need no alignment, and are either the same or apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wendrel::transport {

struct KernelSet {
    using Kernel = void (*)(std::uint8_t* y, const std::uint8_t* x, std::uint8_t c, std::uint32_t count);

    const char* name;
    Kernel mulAdd;   // y ^= c * x
    Kernel mulInto;  // y = c * x
    std::size_t alignment;

    void scale(std::uint8_t* y, std::uint8_t c, std::uint32_t count) const { mulInto(y, y, c, count); }
};

// The sets that this processor can run, fastest first. The last is the reference set, which needs nothing.
std::vector<KernelSet> availableKernels();
KernelSet selectKernels();

}  // namespace wendrel::transport

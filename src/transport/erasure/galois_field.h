// Arithmetic in GF(2^8) with the polynomial 0x11D and the generator 2, as the tables that the kernels read.
// The compiler fills them, so they are there before any thread asks.
#pragma once

#include <array>
#include <cstdint>

namespace wendrel::transport {

template <class Entry>
using FieldTable = std::array<Entry, 256>;
using NibbleProducts = std::array<std::uint8_t, 16>;

extern const FieldTable<std::uint8_t> gfInverse;              // 0 for 0
extern const FieldTable<FieldTable<std::uint8_t>> gfProduct;  // [a][b] = a * b
extern const FieldTable<NibbleProducts> gfLowNibble;          // [c][n] = c * n
extern const FieldTable<NibbleProducts> gfHighNibble;         // [c][n] = c * (n << 4)
// [c] is the bit matrix of x -> c * x, in the operand form of the processor's affine transform.
extern const FieldTable<std::uint64_t> gfAffine;

}  // namespace wendrel::transport

#include "transport/erasure/galois_field.h"

namespace wendrel::transport {
namespace {

constexpr unsigned reductionPolynomial = 0x11D;
constexpr unsigned period = 255;

// Two periods long, so that a sum of two logarithms indexes it without reduction.
constexpr auto gfExp = [] {
    std::array<std::uint8_t, 512> powers{};
    unsigned power = 1;
    for (auto& entry : powers) {
        entry = static_cast<std::uint8_t>(power);
        power <<= 1;
        if (power > 0xFF) power ^= reductionPolynomial;
    }
    return powers;
}();

constexpr auto gfLog = [] {
    FieldTable<std::uint8_t> logarithms{};
    for (unsigned i = 0; i < period; ++i) logarithms[gfExp[i]] = static_cast<std::uint8_t>(i);
    return logarithms;
}();

constexpr std::uint8_t multiply(unsigned a, unsigned b) {
    return a == 0 || b == 0 ? 0 : gfExp[gfLog[a] + gfLog[b]];
}

template <std::size_t size, class Rule>
constexpr auto tabulate(Rule rule) {
    std::array<decltype(rule(0u)), size> table{};
    for (unsigned i = 0; i < size; ++i) table[i] = rule(i);
    return table;
}

template <std::size_t columns>
constexpr auto products(unsigned shift) {
    return tabulate<256>(
        [=](unsigned c) { return tabulate<columns>([=](unsigned n) { return multiply(c, n << shift); }); });
}

// Byte 7 - k holds the row whose parity with x gives bit k of the product.
constexpr std::uint64_t affineMatrix(unsigned c) {
    std::uint64_t matrix = 0;
    for (unsigned row = 0; row < 8; ++row) {
        for (unsigned column = 0; column < 8; ++column) {
            const std::uint64_t bit = multiply(c, 1u << column) >> row & 1;
            matrix |= bit << (8 * (7 - row) + column);
        }
    }
    return matrix;
}

}  // namespace

constinit const FieldTable<std::uint8_t> gfInverse =
    tabulate<256>([](unsigned a) -> std::uint8_t { return a == 0 ? 0 : gfExp[period - gfLog[a]]; });
constinit const FieldTable<FieldTable<std::uint8_t>> gfProduct = products<256>(0);
constinit const FieldTable<NibbleProducts> gfLowNibble = products<16>(0);
constinit const FieldTable<NibbleProducts> gfHighNibble = products<16>(4);
constinit const FieldTable<std::uint64_t> gfAffine = tabulate<256>(affineMatrix);

}  // namespace wendrel::transport

#include "transport/erasure/kernels.h"

#include <cstring>

#include <immintrin.h>

#include "transport/erasure/galois_field.h"

namespace wendrel::transport {
namespace {

using Byte = std::uint8_t;

enum class Result { replaces, isAdded };

template <Result result>
void multiplyBytes(Byte* y, const Byte* x, Byte c, std::uint32_t count) {
    const auto& products = gfProduct[c];
    for (std::uint32_t i = 0; i < count; ++i) y[i] = products[x[i]] ^ (result == Result::isAdded ? y[i] : 0);
}

// The one loop behind all vector kernels. It is compiled for no instruction set of its own: the `run` function of
// each multiplier flattens it, and the multiplier's code with it. Vectors cross it by reference only, since
// passing them by value depends on the instruction set.
template <class Multiplier, Result result>
void multiplyVectors(Byte* y, const Byte* x, Byte c, std::uint32_t count) {
    using Vector = typename Multiplier::Vector;
    if (result == Result::isAdded && c == 1) {
        for (std::uint32_t i = 0; i < count; ++i) y[i] ^= x[i];
        return;
    }
    const Multiplier multiplier(c);
    const std::uint32_t whole = count - count % sizeof(Vector);
#pragma GCC unroll 4
    for (std::size_t at = 0; at < whole; at += sizeof(Vector)) {
        Vector value;
        std::memcpy(&value, x + at, sizeof value);
        multiplier.multiply(value);
        if constexpr (result == Result::isAdded) {
            Vector sum;
            std::memcpy(&sum, y + at, sizeof sum);
            value ^= sum;
        }
        std::memcpy(y + at, &value, sizeof value);
    }
    multiplyBytes<result>(y + whole, x + whole, c, count - whole);
}

__m128i load(const NibbleProducts& products) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(products.data()));
}

// A nibble multiplier looks both halves of every byte up with a shuffle; an affine one needs a single instruction.

struct Ssse3Nibble {
    using Vector = __m128i;
    Vector low, high;

    [[gnu::target("ssse3")]] explicit Ssse3Nibble(Byte c) : low(load(gfLowNibble[c])), high(load(gfHighNibble[c])) {}
    [[gnu::target("ssse3")]] void multiply(Vector& x) const {
        const Vector mask = _mm_set1_epi8(0x0F);
        x = _mm_shuffle_epi8(low, x & mask) ^ _mm_shuffle_epi8(high, _mm_srli_epi16(x, 4) & mask);
    }
    template <Result result>
    [[gnu::target("ssse3"), gnu::flatten]] static void run(Byte* y, const Byte* x, Byte c, std::uint32_t count) {
        multiplyVectors<Ssse3Nibble, result>(y, x, c, count);
    }
};

struct Ssse3Affine {
    using Vector = __m128i;
    Vector matrix;

    [[gnu::target("ssse3")]] explicit Ssse3Affine(Byte c)
        : matrix(_mm_set1_epi64x(static_cast<long long>(gfAffine[c]))) {}
    [[gnu::target("ssse3,gfni")]] void multiply(Vector& x) const { x = _mm_gf2p8affine_epi64_epi8(x, matrix, 0); }
    template <Result result>
    [[gnu::target("ssse3,gfni"), gnu::flatten]] static void run(Byte* y, const Byte* x, Byte c, std::uint32_t count) {
        multiplyVectors<Ssse3Affine, result>(y, x, c, count);
    }
};

struct Avx2Nibble {
    using Vector = __m256i;
    Vector low, high;

    [[gnu::target("avx2")]] explicit Avx2Nibble(Byte c)
        : low(_mm256_broadcastsi128_si256(load(gfLowNibble[c]))),
          high(_mm256_broadcastsi128_si256(load(gfHighNibble[c]))) {}
    [[gnu::target("avx2")]] void multiply(Vector& x) const {
        const Vector mask = _mm256_set1_epi8(0x0F);
        x = _mm256_shuffle_epi8(low, x & mask) ^ _mm256_shuffle_epi8(high, _mm256_srli_epi16(x, 4) & mask);
    }
    template <Result result>
    [[gnu::target("avx2"), gnu::flatten]] static void run(Byte* y, const Byte* x, Byte c, std::uint32_t count) {
        multiplyVectors<Avx2Nibble, result>(y, x, c, count);
    }
};

struct Avx2Affine {
    using Vector = __m256i;
    Vector matrix;

    [[gnu::target("avx2")]] explicit Avx2Affine(Byte c)
        : matrix(_mm256_set1_epi64x(static_cast<long long>(gfAffine[c]))) {}
    [[gnu::target("avx2,gfni")]] void multiply(Vector& x) const { x = _mm256_gf2p8affine_epi64_epi8(x, matrix, 0); }
    template <Result result>
    [[gnu::target("avx2,gfni"), gnu::flatten]] static void run(Byte* y, const Byte* x, Byte c, std::uint32_t count) {
        multiplyVectors<Avx2Affine, result>(y, x, c, count);
    }
};

struct Avx512Nibble {
    using Vector = __m512i;
    Vector low, high;

    [[gnu::target("avx512f,avx512bw")]] explicit Avx512Nibble(Byte c)
        : low(_mm512_maskz_broadcast_i32x4(0xFFFF, load(gfLowNibble[c]))),
          high(_mm512_maskz_broadcast_i32x4(0xFFFF, load(gfHighNibble[c]))) {}
    [[gnu::target("avx512f,avx512bw")]] void multiply(Vector& x) const {
        const Vector mask = _mm512_set1_epi8(0x0F);
        x = _mm512_shuffle_epi8(low, x & mask) ^ _mm512_shuffle_epi8(high, _mm512_srli_epi16(x, 4) & mask);
    }
    template <Result result>
    [[gnu::target("avx512f,avx512bw"), gnu::flatten]] static void run(Byte* y, const Byte* x, Byte c,
                                                                      std::uint32_t count) {
        multiplyVectors<Avx512Nibble, result>(y, x, c, count);
    }
};

struct Avx512Affine {
    using Vector = __m512i;
    Vector matrix;

    [[gnu::target("avx512f,avx512bw")]] explicit Avx512Affine(Byte c)
        : matrix(_mm512_set1_epi64(static_cast<long long>(gfAffine[c]))) {}
    [[gnu::target("avx512f,avx512bw,gfni")]] void multiply(Vector& x) const {
        x = _mm512_gf2p8affine_epi64_epi8(x, matrix, 0);
    }
    template <Result result>
    [[gnu::target("avx512f,avx512bw,gfni"), gnu::flatten]] static void run(Byte* y, const Byte* x, Byte c,
                                                                           std::uint32_t count) {
        multiplyVectors<Avx512Affine, result>(y, x, c, count);
    }
};

template <class Multiplier>
KernelSet vectorKernels(const char* name) {
    return {name, Multiplier::template run<Result::isAdded>, Multiplier::template run<Result::replaces>,
            sizeof(typename Multiplier::Vector)};
}

}  // namespace

std::vector<KernelSet> availableKernels() {
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool ssse3 = __builtin_cpu_supports("ssse3");
    const bool gfni = __builtin_cpu_supports("gfni");

    std::vector<KernelSet> sets;
    if (avx512 && gfni) sets.push_back(vectorKernels<Avx512Affine>("avx512-affine"));
    if (avx512) sets.push_back(vectorKernels<Avx512Nibble>("avx512-nibble"));
    if (avx2 && gfni) sets.push_back(vectorKernels<Avx2Affine>("avx2-affine"));
    if (avx2) sets.push_back(vectorKernels<Avx2Nibble>("avx2-nibble"));
    if (ssse3 && gfni) sets.push_back(vectorKernels<Ssse3Affine>("ssse3-affine"));
    if (ssse3) sets.push_back(vectorKernels<Ssse3Nibble>("ssse3-nibble"));
    sets.push_back({"reference", multiplyBytes<Result::isAdded>, multiplyBytes<Result::replaces>, 8});
    return sets;
}

KernelSet selectKernels() {
    return availableKernels().front();
}

}  // namespace wendrel::transport

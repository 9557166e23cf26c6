/*
 * Rebuilds missing data shards by solving linear equations over the field of 256 elements. Each
 * parity shard used gives one equation, from which the shards at hand are subtracted, and
 * elimination then leaves one missing shard in each row. The byte arithmetic goes through a
 * multiplication table. All shards present must have the same length.
 */
#include "support/receiver/erasure_decoder.h"

#include <algorithm>
#include <array>

namespace wendrel::test {
namespace {

using Products = std::array<std::uint8_t, 256>;

// Shift and add, modulo x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t multiply(unsigned a, unsigned b) {
    unsigned product = 0;
    // A set top bit would carry a past eight bits, and the XOR brings it back: 0x80 becomes 0x100
    // ^ 0x11D = 0x1D.
    for (; b != 0; b >>= 1, a = a << 1 ^ (a & 0x80 ? 0x11D : 0)) {
        if (b & 1) product ^= a;
    }
    return static_cast<std::uint8_t>(product);
}

// The table is built on the first call. Row f maps x to f times x, so work on whole shards costs
// one lookup a byte.
const Products& productsOf(std::size_t factor) {
    static const auto table = [] {
        std::vector<Products> rows(256);
        for (unsigned i = 0; i < 256 * 256; ++i) rows[i / 256][i % 256] = multiply(i / 256, i % 256);
        return rows;
    }();
    return table[factor];
}

// Looks for the product 1 in the value's row. Zero has no inverse and must not be passed.
std::uint8_t inverse(std::size_t value) {
    const Products& products = productsOf(value);
    return static_cast<std::uint8_t>(std::ranges::find(products, 1) - products.begin());
}

// Addition is XOR in this field, so adding a term also subtracts it. An empty term changes
// nothing.
void addMultiple(Bytes& sum, std::uint8_t factor, ByteView term) {
    const Products& products = productsOf(factor);
    std::ranges::transform(term, sum, sum.begin(), [&](std::uint8_t x, std::uint8_t y) { return y ^ products[x]; });
}

// What one parity shard says about the missing shards: its bytes less the known shards' share, followed by the
// coefficient of each missing one.
Bytes equation(const std::vector<Bytes>& shards, std::size_t dataShards, std::size_t parityRow) {
    const std::size_t parityShards = shards.size() - dataShards;
    Bytes row = shards[dataShards + parityRow], coefficients;
    for (std::size_t column = 0; column < dataShards; ++column) {
        // The row number is below parityShards and the other operand is not, so their XOR is never
        // zero. With 4 parity shards, row 1 and column 2 give the inverse of 1 ^ 6 = 7.
        const std::uint8_t coefficient = inverse(parityRow ^ (parityShards + column));
        if (shards[column].empty()) coefficients.push_back(coefficient);
        addMultiple(row, coefficient, shards[column]);
    }
    append(row, coefficients);
    return row;
}

// Every square part of a Cauchy matrix is invertible, so no pivot is ever zero.
void eliminate(std::vector<Bytes>& rows, std::size_t shardBytes) {
    for (std::size_t pivot = 0; pivot < rows.size(); ++pivot) {
        const Products& scale = productsOf(inverse(rows[pivot][shardBytes + pivot]));
        for (std::uint8_t& byte : rows[pivot]) byte = scale[byte];
        for (Bytes& row : rows) {
            // The factor is passed by value, which matters because the addition clears the very
            // byte it was read from. The pivot row is left out, as adding it to itself would wipe
            // it.
            if (&row != &rows[pivot]) addMultiple(row, row[shardBytes + pivot], rows[pivot]);
        }
    }
}

}  // namespace

bool recoverDataShards(std::vector<Bytes>& shards, std::size_t dataShards) {
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < dataShards; ++i) {
        if (shards[i].empty()) missing.push_back(i);
    }
    if (missing.empty()) return true;

    std::vector<Bytes> rows;
    for (std::size_t i = dataShards; i < shards.size() && rows.size() < missing.size(); ++i) {
        if (!shards[i].empty()) rows.push_back(equation(shards, dataShards, i - dataShards));
    }
    if (rows.size() < missing.size()) return false;

    // Each row is a shard followed by one coefficient for each missing shard.
    const std::size_t shardBytes = rows[0].size() - missing.size();
    eliminate(rows, shardBytes);
    // Each row now has a single coefficient of 1, in its own column, so row i begins with the
    // bytes of shard missing[i].
    for (std::size_t i = 0; i < missing.size(); ++i) shards[missing[i]] = toBytes(ByteView(rows[i]).first(shardBytes));
    return true;
}

}  // namespace wendrel::test

/*
 * Checks the erasure codec against a fixed parity digest, its kernel sets against each other, and
 * recovery against the worst loss it allows. A block is data shards followed by parity shards of
 * one size, and encoding writes the parity in place through an array of pointers. The recovery
 * test encodes such a block, empties shards of it and has the test decoder rebuild the data from
 * the rest.
 */
#include <algorithm>
#include <climits>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "support/literals.h"
#include "support/receiver/erasure_decoder.h"
#include "transport/erasure/erasure_codec.h"

namespace wendrel::transport {
namespace {

std::vector<Bytes> encodedBlock(int data, int parity, std::size_t size, const KernelSet& kernels) {
    std::vector<Bytes> shards(data + parity, Bytes(size));
    std::vector<std::uint8_t*> pointers;
    for (std::size_t s = 0; s < shards.size(); ++s) {
        // Parity shards get the pattern too, so a parity byte that encoding fails to write shows
        // up as a wrong value. The pointers stay valid because no shard is resized after this.
        for (std::size_t i = 0; i < size; ++i) shards[s][i] = static_cast<std::uint8_t>(31 * s + 7 * i);
        pointers.push_back(shards[s].data());
    }
    const ErasureCodecHandle codec(wn_erasure_create(data, parity));
    codec->kernels = kernels;
    EXPECT_EQ(wn_erasure_encode(codec.get(), pointers.data(), data + parity, static_cast<int>(size)), 0);
    return shards;
}

TEST(Erasure, EveryKernelSetGivesThePublishedParity) {
    RecordProperty("kernelSets", static_cast<int>(availableKernels().size()));
    for (const KernelSet& kernels : availableKernels()) {
        const auto shards = encodedBlock(120, 24, 1088, kernels);
        Bytes parity;
        for (const Bytes& shard : std::span(shards).last(24)) append(parity, shard);
        EXPECT_EQ(hex(sha256(parity)), "c4f0bbe6b521cbc20329e922e17efc66ce53d3b6583a7a4a4e12184d7b478c0d")
            << kernels.name;
    }
}

TEST(Erasure, KernelSetsAgreeForEveryCoefficientAtOddSizesAndAddresses) {
    const Bytes source = randomBytes(1100), start = randomBytes(1100);
    // The bytes around each range are compared too.
    const auto results = [&](const KernelSet& kernels, std::uint32_t size) {
        Bytes all;
        for (int factor = 0; factor < 256; ++factor) {
            const auto c = static_cast<std::uint8_t>(factor);
            // Each buffer has eight bytes more than the range, and the ranges start at offsets 1,
            // 2 and 3, so a kernel that writes too early or too far changes bytes outside its
            // range.
            Bytes added = toBytes(ByteView(start).first(size + 8)), replaced = added, scaled = added;
            kernels.mulAdd(&added[1], &source[3], c, size);
            kernels.mulInto(&replaced[2], &source[1], c, size);
            kernels.scale(&scaled[3], c, size);
            for (const Bytes* result : {&added, &replaced, &scaled}) append(all, *result);
        }
        return all;
    };
    for (std::uint32_t size : {0, 1, 15, 17, 33, 63, 65, 255, 257, 1087}) {
        // The last set serves as the reference. Size 0 must leave the buffers as they were.
        const Bytes expected = results(availableKernels().back(), size);
        for (const KernelSet& kernels : availableKernels()) {
            EXPECT_TRUE(results(kernels, size) == expected) << kernels.name << " at " << size;
        }
    }
}

TEST(Erasure, AnyShardsUpToTheParityCountMayBeLost) {
    std::mt19937 random(7);
    for (const auto& [data, parity] : {std::pair(1, 1), {2, 1}, {3, 2}, {45, 9}, {120, 120}, {200, 55}}) {
        const auto whole = encodedBlock(data, parity, 37, selectKernels());
        std::vector<std::size_t> order(whole.size());
        std::iota(order.begin(), order.end(), 0);
        std::ranges::shuffle(order, random);

        auto shards = whole;
        // An empty shard counts as lost. The shuffled order mixes data and parity among the
        // losses, and exactly as many shards as there is data remain.
        for (int i = 0; i < parity; ++i) shards[order[i]].clear();
        auto oneTooFew = shards;
        oneTooFew[order[parity]].clear();
        EXPECT_FALSE(test::recoverDataShards(oneTooFew, data));
        ASSERT_TRUE(test::recoverDataShards(shards, data));
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + data, shards.begin())) << data << "+" << parity;
    }
}

TEST(Erasure, RefusesBadShapesAndArgumentsWithoutWriting) {
    // 255 shards are the most, so 200 + 56 is one too many. Adding the two INT_MAX counts as int
    // would overflow.
    for (const auto& [data, parity] : {std::pair(200, 56), {0, 5}, {5, 0}, {INT_MAX, INT_MAX}}) {
        EXPECT_EQ(wn_erasure_create(data, parity), nullptr) << data << "+" << parity;
    }
    // A 3 + 2 codec needs exactly 15 bytes after its struct; one less is refused. It lives in this
    // array, so there is nothing to free.
    alignas(WNErasureCodec) std::uint8_t memory[sizeof(WNErasureCodec) + 3 * 5];
    EXPECT_EQ(wn_erasure_init(memory, sizeof memory - 1, 3, 2), nullptr);
    const WNErasureCodec* codec = wn_erasure_init(memory, sizeof memory, 3, 2);

    Bytes block = "010203eeee"_hex;
    std::uint8_t* shards[] = {&block[0], &block[1], &block[2], &block[3], &block[4]};
    EXPECT_EQ(wn_erasure_encode(codec, shards, 4, 1), -1);
    EXPECT_EQ(wn_erasure_encode(codec, shards, 5, 0), -1);
    EXPECT_EQ(hex(block), "010203eeee");
    EXPECT_EQ(wn_erasure_encode(codec, shards, 5, 1), 0);
    EXPECT_EQ(hex(block), "010203b201");
}

}  // namespace
}  // namespace wendrel::transport

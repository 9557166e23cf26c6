// A systematic Reed-Solomon code: any `dataShards` of a block's shards determine its data. The client inverts the
// same Cauchy matrix, so its rule is part of the protocol. A codec may encode on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transport/erasure/kernels.h"

namespace wendrel::transport {

// The head of one block of memory. The matrix follows it, a row of `dataShards` coefficients for each parity shard.
struct WNErasureCodec {
    std::int32_t dataShards;
    std::int32_t parityShards;
    std::int32_t totalShards;
    KernelSet kernels;
};

// Null unless there is at least one shard of each kind and there are at most 255 in all.
WNErasureCodec* wn_erasure_create(std::int32_t dataShards, std::int32_t parityShards);
// The same in the caller's memory: the record and dataShards * (dataShards + parityShards) bytes more.
WNErasureCodec* wn_erasure_init(void* buffer, std::size_t length, std::int32_t dataShards, std::int32_t parityShards);
void wn_erasure_destroy(WNErasureCodec* codec);

// `shards` holds the data shards and then the parity shards, which are written. Returns 0, or -1 with nothing touched.
int wn_erasure_encode(const WNErasureCodec* codec, std::uint8_t* const* shards, std::int32_t shardCount,
                      std::int32_t blockSize);

struct RSDelete {
    void operator()(WNErasureCodec* codec) const { wn_erasure_destroy(codec); }
};
using ErasureCodecHandle = std::unique_ptr<WNErasureCodec, RSDelete>;

}  // namespace wendrel::transport

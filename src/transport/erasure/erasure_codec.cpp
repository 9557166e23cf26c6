#include "transport/erasure/erasure_codec.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "transport/erasure/galois_field.h"

namespace wendrel::transport {
namespace {

constexpr std::int32_t maximumShards = 255;

bool validShape(std::int32_t dataShards, std::int32_t parityShards) {
    return dataShards >= 1 && parityShards >= 1 && dataShards <= maximumShards - parityShards;
}

// Behind the matrix is room for a decoder's square work area.
std::size_t codecBytes(std::int32_t dataShards, std::int32_t parityShards) {
    return sizeof(WNErasureCodec) + static_cast<std::size_t>(dataShards * (dataShards + parityShards));
}

}  // namespace

WNErasureCodec* wn_erasure_create(std::int32_t dataShards, std::int32_t parityShards) {
    if (!validShape(dataShards, parityShards)) return nullptr;
    const std::size_t alignment = selectKernels().alignment;
    const std::size_t length = (codecBytes(dataShards, parityShards) + alignment - 1) / alignment * alignment;
    return wn_erasure_init(std::aligned_alloc(alignment, length), length, dataShards, parityShards);
}

WNErasureCodec* wn_erasure_init(void* buffer, std::size_t length, std::int32_t dataShards, std::int32_t parityShards) {
    if (!buffer || !validShape(dataShards, parityShards) || length < codecBytes(dataShards, parityShards))
        return nullptr;
    std::memset(buffer, 0, length);
    auto* codec = new (buffer) WNErasureCodec{dataShards, parityShards, dataShards + parityShards, selectKernels()};
    auto* coefficient = reinterpret_cast<std::uint8_t*>(codec + 1);
    for (std::int32_t row = 0; row < parityShards; ++row) {
        for (std::int32_t column = 0; column < dataShards; ++column) {
            *coefficient++ = gfInverse[static_cast<std::size_t>(row ^ (parityShards + column))];
        }
    }
    return codec;
}

void wn_erasure_destroy(WNErasureCodec* codec) {
    std::free(codec);
}

int wn_erasure_encode(const WNErasureCodec* codec, std::uint8_t* const* shards, std::int32_t shardCount,
                      std::int32_t blockSize) {
    if (!codec || !shards || blockSize < 1 || shardCount < codec->totalShards) return -1;
    const auto size = static_cast<std::uint32_t>(blockSize);
    const auto* matrix = reinterpret_cast<const std::uint8_t*>(codec + 1);
    std::uint8_t* const* parity = shards + codec->dataShards;
    // Column by column, because a block's parity fits the processor's first cache and its data does not.
    for (std::int32_t column = 0; column < codec->dataShards; ++column) {
        const KernelSet::Kernel kernel = column == 0 ? codec->kernels.mulInto : codec->kernels.mulAdd;
        for (std::int32_t row = 0; row < codec->parityShards; ++row) {
            kernel(parity[row], shards[column], matrix[row * codec->dataShards + column], size);
        }
    }
    return 0;
}

}  // namespace wendrel::transport

/*
 * Turns video packets back into a frame. Parsing checks a packet's fields against each other, and
 * the assembly then sorts the shards into blocks, each of which is recovered as soon as it holds
 * as many shards as it has data shards. When all blocks are whole, their data shards are joined
 * into the record, which is split into parameter sets and picture data. The frame may be read only
 * once the assembly is complete.
 */
#include "support/receiver/frame_assembly.h"

#include <algorithm>
#include <tuple>

#include "support/receiver/erasure_decoder.h"

namespace wendrel::test {
namespace {

constexpr std::size_t packetBytes = 1114;
constexpr std::size_t fixedShardBytes = 1088;
constexpr std::size_t blockDataShards = 120;
constexpr std::size_t smallestRecord = 9;
constexpr std::size_t largestRecord = 8 + 3 * 4096 + 8'000'000;
constexpr int fixedMode = 2, balancedMode = 3;
constexpr int hevc = 0, av1 = 2;
constexpr int vpsType = 32;  // SPS and PPS follow

// Rounds up: 1,088 bytes take one shard and 1,089 take two. The size must not be zero.
std::size_t totalDataShards(std::size_t recordBytes) {
    return (recordBytes - 1) / fixedShardBytes + 1;
}

// The last block takes what is left: 250 shards make blocks of 120, 120 and 10. A block number
// past the end would make the subtraction wrap.
std::size_t dataShardsIn(std::size_t block, std::size_t recordBytes) {
    return std::min(blockDataShards, totalDataShards(recordBytes) - blockDataShards * block);
}

// What all packets of a frame must agree on. The block counts need no place here, because parsing
// ties them to recordBytes.
auto frameFields(const VideoPacket& packet) {
    return std::tuple(packet.sequence, packet.recordBytes, packet.timestamp, packet.balanced, packet.keyframe);
}

}  // namespace

std::optional<VideoPacket> VideoPacket::parse(ByteView bytes) {
    ByteReader reader(bytes);
    if (bytes.size() != packetBytes || asText(reader.take(4)) != "WNV1") return std::nullopt;
    // Braces evaluate their initializers from left to right, so the reads follow the order of the
    // fields in the packet. The header takes 26 bytes in all, leaving 1,088 for the shard.
    VideoPacket packet{reader.uint32(), reader.uint32(), reader.uint32(), reader.uint16(),
                       reader.uint16(), reader.uint8(),  reader.uint8(),  reader.uint16()};
    const int mode = reader.uint8(), keyframe = reader.uint8();
    if (packet.sequence == 0 || (mode != fixedMode && mode != balancedMode) || keyframe > 1) return std::nullopt;
    if (packet.recordBytes < smallestRecord || packet.recordBytes > largestRecord) return std::nullopt;

    const std::size_t total = totalDataShards(packet.recordBytes);
    // This has to come before dataShardsIn, which relies on a block number in range.
    if (packet.blocks != (total - 1) / blockDataShards + 1 || packet.block >= packet.blocks) return std::nullopt;
    if (packet.dataShards != dataShardsIn(packet.block, packet.recordBytes)) return std::nullopt;
    if (packet.parityShards > packet.dataShards || packet.shard >= packet.dataShards + packet.parityShards)
        return std::nullopt;

    packet.balanced = mode == balancedMode;
    packet.keyframe = keyframe == 1;
    // Balanced shards share the record evenly: 1,100 bytes make two shards of 550, where fixed
    // ones would hold 1,088 and 12.
    packet.bytes = reader.take(packet.balanced ? (packet.recordBytes - 1) / total + 1 : fixedShardBytes);
    // The rest of the packet is padding, and a byte other than zero in it rejects the packet.
    if (std::ranges::any_of(reader.takeRest(), std::identity())) return std::nullopt;
    return packet;
}

bool FrameAssembly::add(const VideoPacket& packet) {
    if (!started()) {
        first_ = packet;
        // The view points into the caller's packet, which this copy may outlive.
        first_.bytes = {};
        // One packet is enough to lay out all blocks, so those not heard of yet also count as
        // missing.
        for (std::size_t block = 0; block < packet.blocks; ++block) {
            const std::size_t dataShards = dataShardsIn(block, packet.recordBytes);
            blocks_.push_back({{}, dataShards, dataShards});
        }
    }
    if (frameFields(packet) != frameFields(first_)) return false;
    Block& block = blocks_[packet.block];
    const std::size_t shards = packet.dataShards + packet.parityShards;
    // The first packet of a block settles its parity count, which may differ from block to block.
    // Later packets of that block must match it.
    if (block.shards.empty()) block.shards.resize(shards);
    if (block.shards.size() != shards) return false;
    // A repeated or surplus shard is no contradiction. It must not reach the countdown below,
    // which would count a shard twice or wrap below zero.
    if (block.needed == 0 || !block.shards[packet.shard].empty()) return true;

    block.shards[packet.shard] = toBytes(packet.bytes);
    usedParity_ |= packet.shard >= block.dataShards;
    if (--block.needed == 0 && recoverDataShards(block.shards, block.dataShards)) ++wholeBlocks_;
    return true;
}

std::vector<transport::VideoRepairRequest> FrameAssembly::missing(std::uint32_t sequence) const {
    if (!started()) return {{sequence, 0xFFFF, 0xFFFF}};
    std::vector<transport::VideoRepairRequest> requests;
    for (std::uint16_t index = 0; index < blocks_.size(); ++index) {
        const Block& block = blocks_[index];
        // Only the shortfall is requested. If 7 data shards and 1 parity shard of 10 + 2 have
        // arrived, 2 are needed, and the first 2 of the 3 absent data shards are named. At least
        // as many data shards are absent as are needed, so the scan ends before the parity shards.
        const std::size_t enough = requests.size() + block.needed;
        for (std::uint16_t shard = 0; requests.size() < enough; ++shard) {
            if (block.shards.empty() || block.shards[shard].empty()) requests.push_back({sequence, index, shard});
        }
    }
    return requests;
}

std::optional<transport::VideoFrame> FrameAssembly::frame() const {
    Bytes record;
    for (const Block& block : blocks_) {
        for (std::size_t shard = 0; shard < block.dataShards; ++shard) append(record, block.shards[shard]);
    }
    // Cuts off the filling at the end of the last shard.
    ByteReader reader(ByteView(record).first(first_.recordBytes));
    const std::size_t lengths[] = {reader.uint16(), reader.uint16(), reader.uint16()};
    const int codec = reader.uint16();
    const bool hasParameterSets = codec == hevc && first_.keyframe;

    Bytes sets[3];
    for (int i = 0; i < 3; ++i) {
        sets[i] = toBytes(reader.take(lengths[i]));
        // The first byte of an HEVC unit holds its type above the lowest bit: 0x40 >> 1 is 32, the
        // VPS. The sets must come in the order VPS, SPS, PPS.
        const bool expectedType = sets[i].size() >= 2 && sets[i][0] >> 1 == vpsType + i;
        if (hasParameterSets ? !expectedType : !sets[i].empty()) return std::nullopt;
    }
    if (reader.failed() || reader.remaining() == 0 || (codec != hevc && codec != av1)) return std::nullopt;

    transport::VideoFrame frame{first_.sequence, first_.keyframe, toBytes(reader.takeRest()), first_.timestamp};
    frame.codec = codec == av1 ? wire::VideoCodec::av1 : wire::VideoCodec::hevc;
    if (hasParameterSets) frame.format = wire::VideoFormat{.sps = sets[1], .pps = sets[2], .vps = sets[0]};
    return frame;
}

}  // namespace wendrel::test

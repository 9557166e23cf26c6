/*
 * Turns one encoded frame into a set of equally sized packet slots, with parity for each block.
 * The wn_ entry points pack their arguments into a Frame for packetize(), which checks it, derives
 * the Geometry and lets writePackets() fill the slots. The balanced variant may then write them
 * again with shorter shards. Slots are stored block after block, data before parity; a keyframe of
 * several blocks with parity also gets a separate send order and its inverse. Between frames the
 * packetizer keeps nothing but its cache of erasure codecs.
 */
#include "transport/packetizer.h"

#include <algorithm>
#include <array>
#include <map>
#include <new>

#include "transport/erasure/erasure_codec.h"
#include "transport/video_packet.h"
#include "transport/video_sample.h"

namespace wendrel::transport {
namespace {

constexpr std::size_t maximumParameterSetBytes = 4096;
constexpr std::size_t recordPrefixBytes = 8;
// With parity of at most 100 percent a block has no more than 240 shards. Both counts then fit the
// single header bytes and the cache key in code().
constexpr std::size_t maximumBlockDataShards = 120;
constexpr std::size_t maximumBalancedShardBytes = 1024;
constexpr std::size_t maximumCachedCodecs = 128;

// The values are written into byte 24 of each packet, so they are part of the wire format.
enum class ShardMode : std::uint8_t { fixed = 2, balanced = 3 };

constexpr std::size_t divideUp(std::size_t dividend, std::size_t divisor) {
    return (dividend + divisor - 1) / divisor;
}

// Borrows all its bytes from the caller and is valid only during the call.
struct Frame {
    std::int32_t codec;
    std::uint32_t sequence;
    bool keyframe;
    ByteView sample;
    std::uint32_t timestamp;
    std::uint32_t fecPercentage;
    std::array<ByteView, 3> parameterSets;

    // The length without padding, as the header states it; the last data shard may be filled up
    // with zeros beyond it.
    std::size_t recordBytes() const {
        return recordPrefixBytes + parameterSets[0].size() + parameterSets[1].size() + parameterSets[2].size() +
               sample.size();
    }
};

// How a record is spread over blocks. Only the last block can be shorter than the first.
struct Geometry {
    std::size_t totalDataShards = 0;
    std::size_t fecPercentage = 0;

    // For example, 250 data shards at 20 percent make three blocks of 120, 120 and 10 data shards
    // with 24, 24 and 2 parity shards. Their first packets are 0, 144 and 288, and there are 300
    // packets in all.
    std::size_t blocks() const { return divideUp(totalDataShards, maximumBlockDataShards); }
    // `block` must be below blocks(), or the unsigned subtraction wraps around.
    std::size_t dataShards(std::size_t block) const {
        return std::min(maximumBlockDataShards, totalDataShards - maximumBlockDataShards * block);
    }
    // Rounded up, so any percentage above zero gives even a block of one data shard a parity
    // shard.
    std::size_t parityShards(std::size_t block) const { return divideUp(fecPercentage * dataShards(block), 100); }
    std::size_t shards(std::size_t block) const { return dataShards(block) + parityShards(block); }
    // Holds because every block before the last is full and so as large as block 0.
    std::size_t firstPacket(std::size_t block) const { return block * shards(0); }
    // Needs at least one data shard, or the block number wraps. An admitted frame has a sample
    // that is not empty, which ensures it.
    std::size_t packets() const { return firstPacket(blocks() - 1) + shards(blocks() - 1); }
};

// Reads the frame record from its five pieces, which are never copied together.
class RecordReader {
public:
    // The prefix holds three 16-bit set lengths and then the codec. admissible() caps a set at
    // 4096 bytes, so the lengths fit.
    explicit RecordReader(const Frame& frame)
        : segments_{prefix_, frame.parameterSets[0], frame.parameterSets[1], frame.parameterSets[2], frame.sample} {
        for (std::size_t i = 0; i < frame.parameterSets.size(); ++i) {
            writeBigEndian(prefix_, 2 * i, static_cast<std::uint16_t>(frame.parameterSets[i].size()));
        }
        writeBigEndian(prefix_, 6, static_cast<std::uint16_t>(frame.codec));
    }

    // Past the end of the record, `to` is left as it is.
    void read(std::uint8_t* to, std::size_t count) {
        // Each segment shrinks as it is read, so the next call goes on where this one ended. One
        // shard can hold the end of a parameter set and the start of the sample.
        for (ByteView& segment : segments_) {
            const std::size_t taken = std::min(count, segment.size());
            to = std::copy_n(segment.data(), taken, to);
            segment = segment.subspan(taken);
            count -= taken;
        }
    }

private:
    std::array<std::uint8_t, recordPrefixBytes> prefix_{};
    // The first one points into `prefix_` of this very object, so a copied reader would still look
    // at the original's prefix.
    std::array<ByteView, 5> segments_;
};

}  // namespace

struct WNVideoPacketizer {
    std::map<std::size_t, ErasureCodecHandle> codecs;

    const WNErasureCodec* code(std::size_t dataShards, std::size_t parityShards) {
        // 120 data and 24 parity shards give 30744. Keys sort by data shards first, which makes
        // begin() the smallest codec when one has to go.
        const std::size_t key = dataShards << 8 | parityShards;
        if (const auto found = codecs.find(key); found != codecs.end()) return found->second.get();
        ErasureCodecHandle codec(wn_erasure_create(static_cast<int>(dataShards), static_cast<int>(parityShards)));
        if (!codec) return nullptr;
        // The smallest is the cheapest to make again.
        if (codecs.size() == maximumCachedCodecs) codecs.erase(codecs.begin());
        // The cache keeps ownership. The pointer holds until a later call evicts the codec, so it
        // should be used at once and not stored.
        return codecs.emplace(key, std::move(codec)).first->second.get();
    }
};

struct WNVideoPackets {
    Geometry geometry;
    ShardMode mode = ShardMode::fixed;
    // Every slot is `videoPacketBytes` long, even where its shard is shorter.
    Bytes slots;
    std::vector<std::uint16_t> sendOrder;     // empty for storage order
    std::vector<std::uint16_t> sendPosition;  // of each packet in that order

    MutableByteView slot(std::size_t index) { return {slots.data() + index * videoPacketBytes, videoPacketBytes}; }
};

namespace {

bool admissible(const Frame& frame) {
    if (frame.codec != WNVideoCodecHEVC && frame.codec != WNVideoCodecAV1) return false;
    // The limit of 100 also keeps parity from outnumbering data, on which the shard array in
    // writePackets() depends.
    if (frame.sequence == 0 || frame.fecPercentage > 100) return false;
    if (!frame.sample.data() || frame.sample.empty() || frame.sample.size() > maximumSampleBytes) return false;

    const bool hevc = frame.codec == WNVideoCodecHEVC;
    for (ByteView set : frame.parameterSets) {
        const bool present = set.data() && !set.empty() && set.size() <= maximumParameterSetBytes;
        // An HEVC keyframe needs each of the three sets. Any other frame, AV1 keyframes included,
        // is refused if it brings even one.
        if (hevc && frame.keyframe ? !present : !set.empty()) return false;
    }
    return hevc ? validHEVCSample(frame.sample, frame.keyframe) : validAV1Sample(frame.sample, frame.keyframe);
}

void writeHeader(MutableByteView packet, const Frame& frame, const WNVideoPackets& set, std::size_t block,
                 std::size_t shard) {
    std::ranges::copy(asBytes("WNV1"), packet.begin());
    writeBigEndian(packet, 4, frame.sequence);
    writeBigEndian(packet, 8, static_cast<std::uint32_t>(frame.recordBytes()));
    writeBigEndian(packet, 12, frame.timestamp);
    writeBigEndian(packet, 16, static_cast<std::uint16_t>(block));
    writeBigEndian(packet, 18, static_cast<std::uint16_t>(set.geometry.blocks()));
    packet[20] = static_cast<std::uint8_t>(set.geometry.dataShards(block));
    packet[21] = static_cast<std::uint8_t>(set.geometry.parityShards(block));
    // Parity numbers follow the data: in a block of 120 and 24, shards 120 to 143 are parity.
    writeBigEndian(packet, 22, static_cast<std::uint16_t>(shard));
    packet[24] = static_cast<std::uint8_t>(set.mode);
    packet[25] = frame.keyframe;
}

// The number of data shards stays and only their length changes. A record of 2000 bytes over three
// shards gives 667 each, with one byte of padding in the last.
std::size_t balancedShardBytes(const Frame& frame, const Geometry& geometry) {
    return divideUp(frame.recordBytes(), geometry.totalDataShards);
}

bool writePackets(WNVideoPacketizer& packetizer, const Frame& frame, ShardMode mode, WNVideoPackets& set) {
    const Geometry& geometry = set.geometry;
    const std::size_t shardBytes = mode == ShardMode::fixed ? videoShardBytes : balancedShardBytes(frame, geometry);
    set.mode = mode;
    // The zeros serve as padding behind the record. They also clear what an earlier pass in the
    // other mode left behind.
    set.slots.assign(geometry.packets() * videoPacketBytes, 0);

    RecordReader record(frame);
    for (std::size_t block = 0; block < geometry.blocks(); ++block) {
        std::array<std::uint8_t*, 2 * maximumBlockDataShards> shards;
        for (std::size_t shard = 0; shard < geometry.shards(block); ++shard) {
            const MutableByteView packet = set.slot(geometry.firstPacket(block) + shard);
            writeHeader(packet, frame, set, block, shard);
            shards[shard] = &packet[videoHeaderBytes];
            // Data shards must be visited in order, since the reader only moves forward. Parity
            // shards stay zero until the encoder fills them.
            if (shard < geometry.dataShards(block)) record.read(shards[shard], shardBytes);
        }
        if (geometry.parityShards(block) == 0) continue;
        const WNErasureCodec* codec = packetizer.code(geometry.dataShards(block), geometry.parityShards(block));
        // A failure leaves the set partly written, so the caller has to discard it.
        if (!codec || wn_erasure_encode(codec, shards.data(), codec->totalShards, static_cast<int>(shardBytes)) != 0)
            return false;
    }
    return true;
}

// The slots are equally long in both modes, so only the sum of wireLength() can show which mode
// sends less.
std::size_t totalWireLength(WNVideoPackets& set) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < set.geometry.packets(); ++i) total += wireLength(set.slot(i));
    return total;
}

// Parity is as long as the longest data shard, so evening the data shards out shortens it.
bool balanceIfShorter(WNVideoPacketizer& packetizer, const Frame& frame, WNVideoPackets& set) {
    // True means that nothing failed, not that the set was balanced. Without parity, or with a
    // single data shard, there is nothing to gain.
    if (frame.fecPercentage == 0 || set.geometry.totalDataShards < 2) return true;
    if (balancedShardBytes(frame, set.geometry) > maximumBalancedShardBytes) return true;
    // Measured first, because the balanced pass overwrites the same slots.
    const std::size_t fixedLength = totalWireLength(set);
    if (!writePackets(packetizer, frame, ShardMode::balanced, set)) return false;
    // On a tie the fixed layout wins, and the frame is then written a third time.
    return totalWireLength(set) < fixedLength || writePackets(packetizer, frame, ShardMode::fixed, set);
}

// Each pass takes one packet of every full block, and of the short one its even share.
std::vector<std::uint16_t> interleavedOrder(const Geometry& geometry) {
    std::vector<std::uint16_t> order;
    order.reserve(geometry.packets());
    const std::size_t passes = geometry.shards(0);
    for (std::size_t pass = 0; pass < passes; ++pass) {
        for (std::size_t block = 0; block < geometry.blocks(); ++block) {
            const std::size_t shards = geometry.shards(block);
            // The ranges of successive passes meet without gap or overlap, so each packet is
            // listed exactly once. With blocks of 144, 144 and 12 shards, the short one gives a
            // packet in every twelfth pass, first in pass 11.
            for (std::size_t shard = pass * shards / passes; shard < (pass + 1) * shards / passes; ++shard) {
                order.push_back(static_cast<std::uint16_t>(geometry.firstPacket(block) + shard));
            }
        }
    }
    return order;
}

WNVideoPackets* packetize(WNVideoPacketizer* packetizer, const Frame& frame, ShardMode preferred) try {
    if (!packetizer || !admissible(frame)) return nullptr;
    auto set = std::make_unique<WNVideoPackets>();
    // The shard count comes from the fixed size in both modes, so balancing never changes the
    // number of packets.
    set->geometry = {divideUp(frame.recordBytes(), videoShardBytes), frame.fecPercentage};
    if (!writePackets(*packetizer, frame, ShardMode::fixed, *set)) return nullptr;
    if (preferred == ShardMode::balanced && !balanceIfShorter(*packetizer, frame, *set)) return nullptr;
    // Spreading a burst of losses helps only where there are several blocks to share it and parity
    // to repair them.
    if (frame.keyframe && set->geometry.blocks() > 1 && frame.fecPercentage > 0) {
        set->sendOrder = interleavedOrder(set->geometry);
        set->sendPosition.resize(set->sendOrder.size());
        // Builds the inverse of the order. If that begins 0, 144, 1, 145, then packet 144 has
        // position 1.
        for (std::size_t position = 0; position < set->sendOrder.size(); ++position)
            set->sendPosition[set->sendOrder[position]] = static_cast<std::uint16_t>(position);
    }
    // The caller now owns the set. On the failing paths above, the unique_ptr frees it.
    return set.release();
} catch (const std::bad_alloc&) {
    return nullptr;
}

}  // namespace

WNVideoPacketizer* wn_video_packetizer_create() {
    return new (std::nothrow) WNVideoPacketizer;
}

void wn_video_packetizer_destroy(WNVideoPacketizer* packetizer) {
    delete packetizer;
}

WNVideoPackets* wn_video_packetize_codec(WNVideoPacketizer* packetizer, std::int32_t codec, std::uint32_t sequence,
                                         std::int32_t keyframe, const std::uint8_t* sample, std::size_t sampleLength,
                                         std::uint32_t timestamp, std::uint32_t fecPercentage, const std::uint8_t* vps,
                                         std::size_t vpsLength, const std::uint8_t* sps, std::size_t spsLength,
                                         const std::uint8_t* pps, std::size_t ppsLength) {
    // These views may be null or empty here; admissible() decides whether that suits the frame.
    const std::array sets{ByteView(vps, vpsLength), ByteView(sps, spsLength), ByteView(pps, ppsLength)};
    return packetize(packetizer,
                     {codec, sequence, keyframe != 0, {sample, sampleLength}, timestamp, fecPercentage, sets},
                     ShardMode::fixed);
}

WNVideoPackets* wn_video_packetize_balanced_codec(WNVideoPacketizer* packetizer, std::int32_t codec,
                                                  std::uint32_t sequence, std::int32_t keyframe,
                                                  const std::uint8_t* sample, std::size_t sampleLength,
                                                  std::uint32_t timestamp, std::uint32_t fecPercentage,
                                                  const std::uint8_t* vps, std::size_t vpsLength,
                                                  const std::uint8_t* sps, std::size_t spsLength,
                                                  const std::uint8_t* pps, std::size_t ppsLength) {
    const std::array sets{ByteView(vps, vpsLength), ByteView(sps, spsLength), ByteView(pps, ppsLength)};
    return packetize(packetizer,
                     {codec, sequence, keyframe != 0, {sample, sampleLength}, timestamp, fecPercentage, sets},
                     ShardMode::balanced);
}

WNVideoPackets* wn_video_packetize(WNVideoPacketizer* packetizer, std::uint32_t sequence, std::int32_t keyframe,
                                   const std::uint8_t* sample, std::size_t sampleLength, std::uint32_t timestamp,
                                   std::uint32_t fecPercentage, const std::uint8_t* vps, std::size_t vpsLength,
                                   const std::uint8_t* sps, std::size_t spsLength, const std::uint8_t* pps,
                                   std::size_t ppsLength) {
    return wn_video_packetize_codec(packetizer, WNVideoCodecHEVC, sequence, keyframe, sample, sampleLength, timestamp,
                                    fecPercentage, vps, vpsLength, sps, spsLength, pps, ppsLength);
}

std::int32_t wn_video_packets_count(const WNVideoPackets* packets) {
    return packets ? static_cast<std::int32_t>(packets->slots.size() / videoPacketBytes) : 0;
}

const std::uint8_t* wn_video_packet_at(const WNVideoPackets* packets, std::int32_t index) {
    // A null set counts zero packets, so it is turned away here before it is dereferenced.
    if (index < 0 || index >= wn_video_packets_count(packets)) return nullptr;
    return &packets->slots[static_cast<std::size_t>(index) * videoPacketBytes];
}

const std::uint8_t* wn_video_packet_for_send(const WNVideoPackets* packets, std::int32_t position) {
    if (position < 0 || position >= wn_video_packets_count(packets)) return nullptr;
    if (packets->sendOrder.empty()) return wn_video_packet_at(packets, position);
    return wn_video_packet_at(packets, packets->sendOrder[static_cast<std::size_t>(position)]);
}

const std::uint8_t* wn_video_packet_for_repair(const WNVideoPackets* packets, std::uint16_t block,
                                               std::uint16_t shard) {
    if (!packets) return nullptr;
    // A wildcard with a shard of 64 or more keeps its block number and is left to the range check.
    if (block == WNVideoWildcardBlock && shard < WNVideoWildcardShards) block = 0;
    const Geometry& geometry = packets->geometry;
    // The block is tested first because dataShards() is meaningful only for an existing one.
    if (block >= geometry.blocks() || shard >= geometry.dataShards(block)) return nullptr;
    // With full blocks of 144 shards, shard 5 of block 1 is packet 149.
    return wn_video_packet_at(packets, static_cast<std::int32_t>(geometry.firstPacket(block) + shard));
}

std::int32_t wn_video_packet_repair_position(const WNVideoPackets* packets, std::uint16_t block, std::uint16_t shard) {
    const std::uint8_t* packet = wn_video_packet_for_repair(packets, block, shard);
    if (!packet) return -1;
    // The distance from the first slot, divided by the slot size, gives back the storage index.
    const auto index = static_cast<std::uint16_t>((packet - packets->slots.data()) / videoPacketBytes);
    return packets->sendPosition.empty() ? index : packets->sendPosition[index];
}

bool wn_video_packets_balanced(const WNVideoPackets* packets) {
    // False as well where balancing was tried and undone, since the last pass sets the mode.
    return packets && packets->mode == ShardMode::balanced;
}

void wn_video_packets_destroy(WNVideoPackets* packets) {
    delete packets;
}

}  // namespace wendrel::transport

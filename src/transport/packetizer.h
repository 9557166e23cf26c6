// Cuts one encoded frame into video packets of equal size and adds parity. Calls on one packetizer must not
// overlap; a packet set never changes and may be read from any thread. Every refusal is a null result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace wendrel::transport {

struct WNVideoPacketizer;
struct WNVideoPackets;

inline constexpr std::int32_t WNVideoCodecHEVC = 0;
inline constexpr std::int32_t WNVideoCodecAV1 = 2;

// In a repair request: the first block of a frame whose layout the client does not know, up to this many shards.
inline constexpr std::uint16_t WNVideoWildcardBlock = 0xFFFF;
inline constexpr std::uint16_t WNVideoWildcardShards = 64;

WNVideoPacketizer* wn_video_packetizer_create();
void wn_video_packetizer_destroy(WNVideoPacketizer* packetizer);

// An HEVC keyframe must come with all three parameter sets, and every other frame with none.
WNVideoPackets* wn_video_packetize_codec(WNVideoPacketizer* packetizer, std::int32_t codec, std::uint32_t sequence,
                                         std::int32_t keyframe, const std::uint8_t* sample, std::size_t sampleLength,
                                         std::uint32_t timestamp, std::uint32_t fecPercentage, const std::uint8_t* vps,
                                         std::size_t vpsLength, const std::uint8_t* sps, std::size_t spsLength,
                                         const std::uint8_t* pps, std::size_t ppsLength);
// The same, but spreads the frame evenly over smaller shards where that is shorter on the wire.
decltype(wn_video_packetize_codec) wn_video_packetize_balanced_codec;
// Fixed shards of HEVC.
WNVideoPackets* wn_video_packetize(WNVideoPacketizer* packetizer, std::uint32_t sequence, std::int32_t keyframe,
                                   const std::uint8_t* sample, std::size_t sampleLength, std::uint32_t timestamp,
                                   std::uint32_t fecPercentage, const std::uint8_t* vps, std::size_t vpsLength,
                                   const std::uint8_t* sps, std::size_t spsLength, const std::uint8_t* pps,
                                   std::size_t ppsLength);

// A packet is `videoPacketBytes` long and lives as long as its set.
std::int32_t wn_video_packets_count(const WNVideoPackets* packets);
const std::uint8_t* wn_video_packet_at(const WNVideoPackets* packets, std::int32_t index);
// A keyframe's blocks are interleaved, so that a burst of losses is shared among them.
const std::uint8_t* wn_video_packet_for_send(const WNVideoPackets* packets, std::int32_t position);
// Data shards only.
const std::uint8_t* wn_video_packet_for_repair(const WNVideoPackets* packets, std::uint16_t block, std::uint16_t shard);
// Where the send puts that data shard, or -1.
std::int32_t wn_video_packet_repair_position(const WNVideoPackets* packets, std::uint16_t block, std::uint16_t shard);
bool wn_video_packets_balanced(const WNVideoPackets* packets);
void wn_video_packets_destroy(WNVideoPackets* packets);

struct WNVideoDelete {
    void operator()(WNVideoPacketizer* packetizer) const { wn_video_packetizer_destroy(packetizer); }
    void operator()(WNVideoPackets* packets) const { wn_video_packets_destroy(packets); }
};
using PacketizerHandle = std::unique_ptr<WNVideoPacketizer, WNVideoDelete>;
using PacketsHandle = std::unique_ptr<WNVideoPackets, WNVideoDelete>;

}  // namespace wendrel::transport

// The packets of one frame, shared by the send in progress and the repair cache. They never change. They are sealed
// only as they leave, so that a repair is a new datagram with a new counter.
#pragma once

#include "transport/packetizer.h"
#include "transport/video_datagram_cipher.h"
#include "transport/video_frame.h"

namespace wendrel::transport {

class WendrelVideoPackets {
public:
    // Null when the frame cannot be packetized.
    static std::shared_ptr<const WendrelVideoPackets> make(WNVideoPacketizer* sender, const VideoFrame& frame,
                                                           std::uint32_t timestamp, int fecPercentage = 20,
                                                           bool balanced = false);
    explicit WendrelVideoPackets(PacketsHandle packets) : packets_(std::move(packets)) {}

    int count() const { return wn_video_packets_count(packets_.get()); }
    bool balanced() const { return wn_video_packets_balanced(packets_.get()); }
    std::size_t retainedBytes() const;

    // In send order; empty for a position that does not exist.
    ByteView packet(int position) const;
    std::optional<Bytes> sealedPacket(int position, VideoDatagramCipher& cipher) const;

    // Where the send puts the data shard that a repair would resend; none for one that does not exist.
    std::optional<int> repairPosition(std::uint16_t block, std::uint16_t shard) const;
    std::optional<Bytes> sealedRepair(std::uint16_t block, std::uint16_t shard, VideoDatagramCipher& cipher) const;

private:
    PacketsHandle packets_;
};

using VideoPacketsPtr = std::shared_ptr<const WendrelVideoPackets>;

}  // namespace wendrel::transport

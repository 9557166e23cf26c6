// Reads video packets and puts one frame together from them. The format is spelled out here a second time, and every
// rule of it is checked, so that a mistake in the host's packetizer cannot cancel out.
#pragma once

#include "transport/video_control.h"
#include "transport/video_frame.h"

namespace wendrel::test {

struct VideoPacket {
    std::uint32_t sequence = 0;
    std::uint32_t recordBytes = 0;
    std::uint32_t timestamp = 0;
    std::uint16_t block = 0;
    std::uint16_t blocks = 0;
    std::uint8_t dataShards = 0;
    std::uint8_t parityShards = 0;
    std::uint16_t shard = 0;
    bool balanced = false;
    bool keyframe = false;
    ByteView bytes;  // of the shard, inside the packet that was parsed

    static std::optional<VideoPacket> parse(ByteView packet);
};

class FrameAssembly {
public:
    // False for a packet that contradicts the earlier ones.
    bool add(const VideoPacket& packet);

    bool started() const { return !blocks_.empty(); }
    bool complete() const { return started() && wholeBlocks_ == blocks_.size(); }
    bool keyframe() const { return first_.keyframe; }
    bool usedParity() const { return usedParity_; }

    // The fewest data shards that would complete the frame; the wildcard when nothing of it has arrived.
    std::vector<transport::VideoRepairRequest> missing(std::uint32_t sequence) const;
    // Once complete. Nothing when the record is malformed.
    std::optional<transport::VideoFrame> frame() const;

private:
    struct Block {
        std::vector<Bytes> shards;
        std::size_t dataShards = 0;
        std::size_t needed = 0;
    };

    VideoPacket first_;
    std::vector<Block> blocks_;
    std::size_t wholeBlocks_ = 0;
    bool usedParity_ = false;
};

}  // namespace wendrel::test

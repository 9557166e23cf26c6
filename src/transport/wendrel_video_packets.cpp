/*
 * Turns one encoded frame into a set of packets through the C packetizer, and seals them one by
 * one as they are asked for. The set does not change once made, so a frame's send and its later
 * repairs can share it. Sealing happens on every call with the caller's cipher, so a repair is
 * sealed anew and not copied from the first sending. Whatever cannot be made or found comes back
 * empty.
 */
#include "transport/wendrel_video_packets.h"

#include <utility>

namespace wendrel::transport {
namespace {

// A null pointer becomes an empty view, which sealing turns into no datagram.
ByteView view(const std::uint8_t* packet) {
    return {packet, packet ? videoPacketBytes : 0};
}

std::optional<Bytes> sealed(ByteView packet, VideoDatagramCipher& cipher) {
    if (packet.empty()) return std::nullopt;
    return cipher.seal(VideoDatagramCipher::Kind::nativeVideo, packet);
}

}  // namespace

VideoPacketsPtr WendrelVideoPackets::make(WNVideoPacketizer* sender, const VideoFrame& frame, std::uint32_t timestamp,
                                          int fecPercentage, bool balanced) {
    // Both values are cast to 32 bits unsigned below. Unchecked, sequence 4294967296 would become
    // 0, and a percentage of -1 would become 4294967295.
    if (!std::in_range<std::uint32_t>(frame.sequence) || fecPercentage < 0) return nullptr;
    // These stay empty for a frame that brings no format.
    ByteView vps, sps, pps;
    if (frame.format) {
        if (frame.format->vps) vps = *frame.format->vps;
        sps = frame.format->sps;
        pps = frame.format->pps;
    }
    const auto packetize = balanced ? wn_video_packetize_balanced_codec : wn_video_packetize_codec;
    PacketsHandle packets(packetize(sender, frame.codec == wire::VideoCodec::av1 ? WNVideoCodecAV1 : WNVideoCodecHEVC,
                                    static_cast<std::uint32_t>(frame.sequence), frame.keyframe, frame.bytes.data(),
                                    frame.bytes.size(), timestamp, static_cast<std::uint32_t>(fecPercentage),
                                    vps.data(), vps.size(), sps.data(), sps.size(), pps.data(), pps.size()));
    return packets ? std::make_shared<const WendrelVideoPackets>(std::move(packets)) : nullptr;
}

// Each packet, and its entry in the send order.
std::size_t WendrelVideoPackets::retainedBytes() const {
    return static_cast<std::size_t>(count()) * (videoPacketBytes + sizeof(std::uint16_t));
}

ByteView WendrelVideoPackets::packet(int position) const {
    return view(wn_video_packet_for_send(packets_.get(), position));
}

std::optional<Bytes> WendrelVideoPackets::sealedPacket(int position, VideoDatagramCipher& cipher) const {
    return sealed(packet(position), cipher);
}

std::optional<int> WendrelVideoPackets::repairPosition(std::uint16_t block, std::uint16_t shard) const {
    // A negative position is how the packetizer says that it has no such shard.
    const std::int32_t position = wn_video_packet_repair_position(packets_.get(), block, shard);
    return position < 0 ? std::nullopt : std::optional<int>(position);
}

std::optional<Bytes> WendrelVideoPackets::sealedRepair(std::uint16_t block, std::uint16_t shard,
                                                       VideoDatagramCipher& cipher) const {
    return sealed(view(wn_video_packet_for_repair(packets_.get(), block, shard)), cipher);
}

}  // namespace wendrel::transport

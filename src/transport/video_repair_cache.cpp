#include "transport/video_repair_cache.h"

#include <algorithm>

namespace wendrel::transport {
namespace {

constexpr double creditPerOriginalByte = 0.2;
constexpr double maximumCreditBytes = 262'144;

}  // namespace

void VideoRepairCache::insert(std::uint32_t sequence, VideoPacketsPtr packets, Uptime now, Seconds lifetime) {
    prune(now, lifetime);
    const std::size_t size = packets->retainedBytes();
    if (size > maximumBytes) return;
    while (entries_.size() >= maximumFrames || bytes_ + size > maximumBytes) dropOldest();
    entries_.push_back({sequence, std::move(packets), now});
    bytes_ += size;
}

VideoPacketsPtr VideoRepairCache::packets(std::uint32_t sequence, Uptime now, Seconds lifetime) {
    prune(now, lifetime);
    const auto entry = std::ranges::find(entries_, sequence, &Entry::sequence);
    return entry == entries_.end() ? nullptr : entry->packets;
}

void VideoRepairCache::acceptedOriginalBytes(std::size_t bytes) {
    credit_ = std::min(credit_ + creditPerOriginalByte * static_cast<double>(bytes), maximumCreditBytes);
}

bool VideoRepairCache::spend(std::size_t bytes) {
    const auto cost = static_cast<double>(bytes);
    if (bytes == 0 || credit_ < cost) return false;
    credit_ -= cost;
    return true;
}

void VideoRepairCache::clear() {
    entries_.clear();
    bytes_ = 0;
    credit_ = 0;
}

// A frame that lost every packet is missed only when a later one arrives, so a frame's time runs from the send of the
// frame after it: a caret that blinked every 0.6 s sent frames of two packets, and one that lost both to a link's 3 %
// of loss had left the cache at 0.5 s, before the next frame showed the gap 0.67 s after it went. All four requests
// for it went unanswered, and it cost a keyframe.
void VideoRepairCache::prune(Uptime now, Seconds lifetime) {
    while (entries_.size() > 1 && now - entries_[1].time > lifetime) dropOldest();
}

void VideoRepairCache::dropOldest() {
    bytes_ -= entries_.front().packets->retainedBytes();
    entries_.pop_front();
}

void VideoRepairQueue::add(const VideoRepairRequest& request, const WendrelVideoPackets& packets, int sent) {
    if (request.block == WNVideoWildcardBlock) {
        for (std::uint16_t shard = 0; shard < WNVideoWildcardShards; ++shard)
            add({request.sequence, 0, shard}, packets, sent);
        return;
    }
    const auto position = packets.repairPosition(request.block, request.shard);
    if (order_.size() < capacity && position && *position < sent && queued_.insert(request).second)
        order_.push_back(request);
}

VideoRepairRequest VideoRepairQueue::take() {
    const VideoRepairRequest request = order_.front();
    order_.pop_front();
    queued_.erase(request);
    return request;
}

}  // namespace wendrel::transport

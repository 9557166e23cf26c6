// What the sender does about the client's troubles: repairs, a new media limit, and keyframes.
#include "transport/wendrel_video_host.h"

namespace wendrel::transport {
namespace {

constexpr Seconds repairMessageSpacing = 5ms;
constexpr int repairsPerBurst = 4;

}  // namespace

void WendrelVideoHost::enqueueRepairs(const std::vector<VideoRepairRequest>& requests) {
    const Uptime now = queue_->now();
    // Spacing counts from the last message that was handled, not the last that came. Messages at
    // 0, 2, 4 and 6 ms get the first and the last handled; the two between change no state at all.
    if (now - lastRepairRequest_ < repairMessageSpacing) return;
    lastRepairRequest_ = now;
    network_.repairRequested();
    referenceRefresh_.invalidate();
    locked([](Shared& shared) { ++shared.metrics.repairRequests; });

    // Read before the loop adds anything. Entries already queued mean that a slice is posted or
    // waits on its timer, and posting another would set two chains of slices going.
    const bool sliceScheduled = !repairs_.empty();
    // The client's figure is assumed until it first reports one; the flight window's is a bound from above.
    const Seconds roundTrip =
        std::min(Seconds{network_.rttMS() / 1000}, flight_.quickestRoundTrip().value_or(Seconds::max()));
    for (const VideoRepairRequest& request : requests) {
        const auto packets = repairCache_.packets(request.sequence, now, network_.cacheLifetime());
        if (!packets) continue;
        // The shorter round trip puts the cutoff later, so doubt falls on the side of repairing.
        // With 40 ms from the client and 25 ms from the flight window, packets that left at least
        // 25 ms ago count as missed.
        repairs_.add(request, *packets, sentBefore(*packets, now - roundTrip));
    }
    if (!sliceScheduled && !repairs_.empty()) queue_->post(weakly(this, &WendrelVideoHost::repairSlice));
    // Needed even when no requested frame was still cached, because the time of the request alone
    // bears on the room.
    reviewRoom();
}

// What left less than a round trip before a request came was not there to be missed when the client wrote it: while
// the flight window held a page over a path of 40 ms, the client asked for the rest of its first block, 62 packets that
// the send had just put on the path once a report let it go on.
int WendrelVideoHost::sentBefore(const WendrelVideoPackets& packets, Uptime time) const {
    // Departures are appended as packets are handled, so they are sorted and a binary search will
    // do. A packet that left exactly at the given time counts: departures at 10, 10, 12 and 15 ms
    // with a time of 12 ms give 3.
    const auto departed = [&](const std::vector<Uptime>& departures) {
        return static_cast<int>(std::ranges::upper_bound(departures, time) - departures.begin());
    };
    // Comparing addresses works because the cache was given the same shared packets that the send
    // holds.
    if (activeSend_ && activeSend_->packets.get() == &packets) return departed(activeSend_->departures);
    if (lastSend_.packets.get() == &packets) return departed(lastSend_.departures);
    // Departure times are kept for the current and the last send alone. An earlier frame has been
    // through its whole send, so all its packets count.
    return packets.count();
}

void WendrelVideoHost::repairSlice() {
    if (stopped()) return;
    const Uptime now = queue_->now();
    // Frames draw on the same pacer, so a repair may have to wait for a burst of theirs. The slice
    // then starts over from the timer with nothing taken from the queue.
    if (const Seconds wait = bytePacer_.wait(now); wait > 0s) {
        repairTimer_ = queue_->after(wait, weakly(this, &WendrelVideoHost::repairSlice));
        return;
    }

    const double rateMbps = network_.rateForFrame(0);
    std::size_t bytes = 0;
    // A repair that sends nothing still uses up its turn, which bounds the work of one slice.
    for (int left = VideoNetworkController::burstPackets(repairsPerBurst, rateMbps); left > 0 && !repairs_.empty();
         --left) {
        bytes += sendRepair(repairs_.take(), now);
    }
    // Only bytes that the socket took are charged, so dropped repairs do not delay the next frame.
    bytePacer_.charge(bytes, rateMbps, now);
    // Posting instead of looping lets a frame's slice or the client's messages run in between.
    if (!repairs_.empty()) return queue_->post(weakly(this, &WendrelVideoHost::repairSlice));
    reviewRoom();
}

// Returns the bytes sent. A repair that cannot go now is dropped: the client will ask again if it still cares.
std::size_t WendrelVideoHost::sendRepair(const VideoRepairRequest& request, Uptime now) {
    // Looked up again because the entry may have left the cache while the request was queued.
    const auto packets = repairCache_.packets(request.sequence, now, network_.cacheLifetime());
    if (!packets) return 0;
    const auto datagram = packets->sealedRepair(request.block, request.shard, channel_.cipher());
    // The order matters: the cache must grant the bytes before the socket sees the datagram, so a
    // repair over its allowance is never sent.
    if (!datagram || !repairCache_.spend(datagram->size()) || !channel_.sendSealed({&*datagram, 1}).accepted())
        return 0;

    recordDeparture(*datagram, now);
    locked([bytes = std::ssize(*datagram)](Shared& shared) {
        shared.metrics.repairPackets += 1;
        shared.metrics.repairBytes += bytes;
        shared.submittedBytes += bytes;
    });
    return datagram->size();
}

// The network controller goes first because the load, the refresh and the room all read its state.
// The metrics are copied once the media rate has taken the feedback, and the room comes last,
// after a keyframe may have been confirmed.
void WendrelVideoHost::receiveFeedback(const VideoControl::Feedback& feedback) {
    const Uptime now = queue_->now();
    network_.feedback(feedback, now);
    const VideoSenderLoad load = takeLoad(now);
    const auto limit = adaptiveMedia_.feedback(feedback, load, now);
    recordFeedback(feedback, now);
    if (limit) {
        network_.setMediaBitrate(limit->bitrate);
        notify(onMediaLimit, *limit);
    }
    considerReferenceRefresh(feedback, load.queueMS, now);
    noteKeyframeConfirmed(feedback, now);
    reviewRoom();
}

VideoSenderLoad WendrelVideoHost::takeLoad(Uptime now) {
    // Returns the growth since the last call and moves the mark: from 120 to 123 it gives 3 and
    // keeps 123. A second call for the same feedback would therefore report no frames.
    const auto growth = [](std::int64_t& last, std::int64_t current) {
        return static_cast<int>(
            std::min<std::int64_t>(current - std::exchange(last, current), std::numeric_limits<int>::max()));
    };
    return locked([&](Shared& shared) {
        return VideoSenderLoad{
            .sentFrames = growth(lastFeedbackFrames_, shared.metrics.frames),
            .queueMS = shared.frames.unpacedQueueMS(now),
            .expiredFrames = growth(lastFeedbackExpiredFrames_, shared.frames.expiredFrames()),
            .sendWorkMS = cadenceSendWorkMS_,
            .deliveryLimited = network_.deliveryCongested(now),
            .carriedBitrate = network_.carriedBitrate(),
            .carriedMeasured = network_.carriedMeasured(),
            .encodingMS = shared.frames.recentEncodeMS(now),
        };
    });
}

void WendrelVideoHost::recordFeedback(const VideoControl::Feedback& feedback, Uptime now) {
    const std::lock_guard lock(mutex_);
    shared_.lastQualityFeedback = now;
    VideoSendMetrics& metrics = shared_.metrics;
    metrics.feedbackRTTMS = feedback.rttMS;
    metrics.feedbackCompleteAgeMS = feedback.completeAgeMS;
    metrics.feedbackFrames = feedback.frames;
    metrics.feedbackLosses = feedback.losses;
    metrics.processingFeedbacks += feedback.processingMS.has_value();
    metrics.adaptiveFPSLimit = adaptiveMedia_.limit().frameRate;
    metrics.adaptiveBitrateTarget = adaptiveMedia_.limit().bitrate;
    metrics.delayCause = static_cast<int>(adaptiveMedia_.delayCause());
    metrics.feedbackDeliveryRatio = adaptiveMedia_.deliveryRatio();
    metrics.recoveryCreditSeconds = adaptiveMedia_.recoverySeconds();
    metrics.deliveryLimited = network_.deliveryCongested(now);
}

void WendrelVideoHost::considerReferenceRefresh(const VideoControl::Feedback& feedback, double queueMS, Uptime now) {
    if (!onNeedsKeyframe) return;
    // Copied out so that the lock is released before the input time callback runs.
    const auto [pendingFrames, waitingForKeyframe] = locked(
        [](Shared& shared) { return std::pair(shared.frames.pendingFrames(), shared.frames.waitingForKeyframe()); });
    const VideoReferenceRefresh::Conditions conditions{
        .pendingFrames = pendingFrames,
        .queueMS = queueMS,
        .congested = waitingForKeyframe || !repairs_.empty() || !network_.referenceRefreshAllowed(now),
        .rateMbps = network_.rateForFrame(referenceRefresh_.encodedKeyframeBytes()),
        .bitrate = adaptiveMedia_.limit().bitrate,
        .lastInputAt = onLastInputTime ? onLastInputTime() : std::nullopt,
    };
    if (!referenceRefresh_.poll(feedback, conditions, now)) return;
    locked([](Shared& shared) { ++shared.metrics.referenceRefreshRequests; });
    notify(onNeedsKeyframe);
}

void WendrelVideoHost::requestRecoveryKeyframe(std::optional<std::uint32_t> delivered) {
    // The recovery gate and the network controller belong to the queue, while this may be called
    // from any thread.
    queue_->post(weakly(this, [delivered](WendrelVideoHost& self) { self.considerRecovery(delivered); }));
}

void WendrelVideoHost::considerRecovery(std::optional<std::uint32_t> delivered) {
    // Outside the active state a request is neither counted nor shown to the gate. Otherwise each
    // one counts, and a refused one counts as coalesced too: three requests with one granted add 3
    // and 2.
    const bool granted = locked([&](Shared& shared) {
        if (shared.state != State::active) return false;
        const bool allowed =
            keyframeRecovery_.request(queue_->now(), network_.rttMS(), shared.frames.keyframePending(), delivered);
        shared.metrics.recoveryRequests += 1;
        shared.metrics.coalescedRecoveryRequests += !allowed;
        return allowed;
    });
    if (granted) notify(onNeedsKeyframe);
}

// Feedback that comes a round trip after the keyframe's last packet left, and counts completed frames, was written
// after the keyframe could have arrived. Had it not arrived, the loss shuts the room by itself.
void WendrelVideoHost::noteKeyframeConfirmed(const VideoControl::Feedback& feedback, Uptime now) {
    // With a round trip of 40 ms, feedback 30 ms after the send ended leaves the keyframe
    // unconfirmed, and feedback at 45 ms with completed frames clears it.
    if (keyframeSentAt_ && feedback.frames > 0 && now - *keyframeSentAt_ >= Seconds(network_.rttMS() / 1000))
        keyframeSentAt_.reset();
}

void WendrelVideoHost::reviewRoom() {
    if (!repairEnabled_ || stopped()) return;
    const Uptime now = queue_->now();
    const bool keyframeUnderWay =
        locked([](Shared& shared) { return shared.frames.keyframePending() || shared.frames.waitingForKeyframe(); });
    // The room is worked out afresh from current state, so callers need only call this after
    // changing something it reads.
    const VideoLinkRoom room = VideoLinkRoom::at(
        {.repairsQueued = !repairs_.empty(),
         .lastRepairRequest = lastRepairRequest_,
         .rttMS = network_.rttMS(),
         .keyframeUnderWay = keyframeUnderWay,
         .keyframeUnconfirmedUntil = keyframeSentAt_ ? *keyframeSentAt_ + network_.cacheLifetime() : never,
         .pressureEnds = network_.pressureEnds(),
         .ceilingBelowMediaUntil = network_.ceilingBelowMediaUntil(),
         .standingDelay = adaptiveMedia_.standingDelay()},
        now);
    // An unchanged recheck time keeps the timer that is already set; with none due, an empty timer
    // takes its place.
    if (room.recheckAt != room_.recheckAt) {
        roomTimer_ = room.recheckAt ? queue_->after(*room.recheckAt - now, weakly(this, &WendrelVideoHost::reviewRoom))
                                    : Timer();
    }
    const bool changed = room.room != room_.room;
    room_ = room;
    if (changed) notify(onLinkRoom, room.room);
}

}  // namespace wendrel::transport

// The way of a frame: into the queue, into packets, and burst by burst onto the socket.
#include "transport/wendrel_video_host.h"

namespace wendrel::transport {
namespace {

// Then the queue gets a turn, so that what the client sends is not kept waiting.
constexpr int burstsPerSlice = 2;
// For a client that sends no feedback.
constexpr int blindBurstPackets = 16;
constexpr double timestampsPerSecond = 90'000;

std::uint32_t timestampAt(Uptime time) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds(time) * timestampsPerSecond));
}

}  // namespace

bool WendrelVideoHost::send(VideoFrame frame) {
    const bool keyframe = frame.keyframe;
    bool startDraining = false;
    const auto admission = locked([&](Shared& shared) -> VideoFrameQueue::Admission {
        if (shared.state != State::active) return {};
        const auto result = shared.frames.admit(std::move(frame), queue_->now());
        startDraining = result.queued && !std::exchange(shared.drainScheduled, true);
        return result;
    });
    if (admission.needsKeyframe) notify(onNeedsKeyframe);
    if (startDraining) queue_->post(weakly(this, &WendrelVideoHost::drain));
    // A keyframe on its way, or one that is now wanted, shuts the room.
    if ((admission.queued && keyframe) || admission.needsKeyframe)
        queue_->post(weakly(this, &WendrelVideoHost::reviewRoom));
    return admission.queued;
}

bool WendrelVideoHost::canSubmitCapture() {
    return locked([](Shared& shared) {
        if (shared.state != State::active) return false;
        const bool open = shared.frames.admitsCapture();
        if (!open) shared.captureWakeNeeded = true;
        return open;
    });
}

void WendrelVideoHost::wakeCapture() {
    const bool wake = locked([](Shared& shared) {
        return shared.state == State::active && shared.frames.admitsCapture() &&
               std::exchange(shared.captureWakeNeeded, false);
    });
    if (wake) notify(onCaptureReady);
}

void WendrelVideoHost::drain() {
    const Uptime now = queue_->now();
    std::unique_lock lock(mutex_);
    const bool anyQueued = !shared_.frames.empty();
    auto item = anyQueued ? shared_.frames.take(now) : std::nullopt;
    shared_.drainScheduled = item.has_value();
    lock.unlock();

    if (item) return beginSend(std::move(*item), now);
    if (anyQueued) {
        notify(onNeedsKeyframe);
        reviewRoom();
    }
    // The frames that capture was waiting behind have been dropped, and no send will end to tell it.
    wakeCapture();
}

void WendrelVideoHost::beginSend(VideoFrameQueue::Pending item, Uptime beganAt) {
    // A stop may have come from another thread since the drain took the frame. It is not worth cutting, and its
    // packets must not reach a repair cache that the stop empties.
    if (stopped()) return releasePending(item);
    const VideoFrame& frame = item.frame;
    int fecPercentage = configuration_.fecPercentage;
    double rateMbps = configuration_.pacingMbps;
    int burst = std::min(configuration_.burstPackets, blindBurstPackets);
    if (repairEnabled_) {
        fecPercentage = frame.keyframe ? std::max(fecPercentage, VideoNetworkController::guardedFECPercentage)
                                       : network_.fecPercentage();
        rateMbps = network_.rateForFrame(frame.bytes.size());
        burst = VideoNetworkController::burstPackets(configuration_.burstPackets, rateMbps);
    }

    const std::uint32_t timestamp = frame.timestamp.value_or(timestampAt(beganAt));
    auto packets = WendrelVideoPackets::make(packetizer_.get(), frame, timestamp, fecPercentage, balancedEnabled_);
    if (!packets) {
        releasePending(item);
        return notify(onNeedsKeyframe);
    }
    if (repairEnabled_)
        repairCache_.insert(static_cast<std::uint32_t>(frame.sequence), packets, beganAt, network_.cacheLifetime());
    locked([&](Shared& shared) {
        shared.metrics.fecPercentage = fecPercentage;
        shared.metrics.pacingMbps = std::lround(rateMbps);
        shared.metrics.burstPackets = burst;
        shared.metrics.balancedFrames += packets->balanced();
    });
    activeSend_ = ActiveSend{std::move(item), std::move(packets), beganAt, queue_->now(), rateMbps, burst};
    sendSlice();
}

void WendrelVideoHost::sendSlice() {
    if (!activeSend_) return;
    ActiveSend& send = *activeSend_;
    if (const auto waitingAt = std::exchange(send.waitingAt, std::nullopt)) {
        const Uptime now = queue_->now();
        send.pacing += now - *waitingAt;
        if (std::exchange(send.heldByFlight, false)) flight_.held(now - *waitingAt);
        locked([&](Shared& shared) { shared.frames.pacingWaits().end(now); });
    }
    publishCaptureLead(send);
    if (stopped()) return finishSend();

    for (int burst = 0; burst < burstsPerSlice; ++burst) {
        const Uptime now = queue_->now();
        if (bytePacer_.wait(now) > 0s) return waitFor(send, now, bytePacer_.wait(now));
        if (deliveryEnabled_ && !flight_.admits(now)) {
            send.heldByFlight = true;
            return waitFor(send, now, flight_.nextRelease(now) - now);
        }
        if (!sendBurst(send, now)) return;
        if (send.finished()) return finishSend();
    }
    queue_->post(weakly(this, &WendrelVideoHost::sendSlice));
}

// A wait for the client's reports is as intended as one for the pacer, and must not be mistaken for overload either.
void WendrelVideoHost::waitFor(ActiveSend& send, Uptime now, Seconds wait) {
    send.waitingAt = now;
    locked([&](Shared& shared) { shared.frames.pacingWaits().begin(now); });
    sliceTimer_ = queue_->after(wait, weakly(this, &WendrelVideoHost::sendSlice));
    publishCaptureLead(send);
}

// A report has made room: the send goes on now rather than when the oldest datagram would be given up for lost. The
// time held so far is counted before the report's estimate asks for it.
void WendrelVideoHost::holdForFlight(Uptime now) {
    if (!activeSend_ || !activeSend_->heldByFlight) return;
    ActiveSend& send = *activeSend_;
    flight_.held(now - *send.waitingAt);
    send.pacing += now - *send.waitingAt;
    send.waitingAt = now;
    if (flight_.admits(now)) sliceTimer_ = queue_->after(0s, weakly(this, &WendrelVideoHost::sendSlice));
}

// False when the slice cannot go on.
bool WendrelVideoHost::sendBurst(ActiveSend& send, Uptime now) {
    if (!sealUpTo(send, std::min(send.packets->count(), send.sent + send.burst))) {
        finishSend();
        notify(onFailure);
        return false;
    }
    const std::size_t bytesBefore = send.acceptedBytes;
    std::optional<Seconds> retryDelay;
    while (!send.sealed.empty() && !retryDelay) retryDelay = transmit(send);
    bytePacer_.charge(send.acceptedBytes - bytesBefore, send.rateMbps, now);
    if (retryDelay) sliceTimer_ = queue_->after(*retryDelay, weakly(this, &WendrelVideoHost::sendSlice));
    return !retryDelay;
}

bool WendrelVideoHost::sealUpTo(ActiveSend& send, int end) {
    for (int position = send.sent + static_cast<int>(send.sealed.size()); position < end; ++position) {
        auto datagram = send.packets->sealedPacket(position, channel_.cipher());
        if (!datagram) return false;
        send.sealed.push_back(std::move(*datagram));
    }
    return true;
}

// Moves past the packets that the socket took, or past the one that it refused, or says when to try that again.
std::optional<Seconds> WendrelVideoHost::transmit(ActiveSend& send) {
    const auto result = channel_.sendSealed(send.sealed);
    const Uptime now = queue_->now();
    for (const Bytes& datagram : std::span(send.sealed).first(result.datagrams)) {
        ++send.accepted;
        send.acceptedBytes += datagram.size();
        recordDeparture(datagram, now);
        if (repairEnabled_) repairCache_.acceptedOriginalBytes(datagram.size());
    }

    if (result.congested()) {
        ++(result.error == ENOBUFS ? send.noBuffers : send.wouldBlock);
        if (const auto delay = send.retry.delay(now)) {
            locked([](Shared& shared) { ++shared.metrics.retryAttempts; });
            return delay;
        }
    } else if (!result.accepted()) {
        ++send.otherErrors;
    } else if (send.retry.retrying()) {
        locked([](Shared& shared) { ++shared.metrics.retryRecoveredPackets; });
    }
    const int handled = result.accepted() ? static_cast<int>(result.datagrams) : 1;
    send.sent += handled;
    send.departures.insert(send.departures.end(), handled, now);
    send.sealed.erase(send.sealed.begin(), send.sealed.begin() + handled);
    send.retry = {};
    return std::nullopt;
}

void WendrelVideoHost::recordDeparture(ByteView datagram, Uptime now) {
    if (!deliveryEnabled_) return;
    const std::uint64_t counter = VideoDatagramCipher::counterOf(datagram);
    delivery_.sent(counter, datagram.size(), now);
    flight_.sent(counter, datagram.size(), now);
}

// What the flight window does not admit now goes when reports make room, at what the path carries rather than at the
// pace, and until then the lead is as long as the window may wait for a report. At 2 Mbit/s, a lead reckoned at the
// pace of 30 woke capture with 83 KB of a page still to go: the picture waited behind the page for 350 ms, too old to
// send, and a keyframe of 197 KB followed.
void WendrelVideoHost::publishCaptureLead(const ActiveSend& send) {
    const Uptime now = queue_->now();
    const int packets = send.packets->count() - send.sent;
    Seconds lead = bytePacer_.wait(now) + Seconds{packets * megabits(videoDatagramBytes) / send.rateMbps};
    if (deliveryEnabled_ && static_cast<std::size_t>(packets) * videoDatagramBytes > flight_.room(now))
        lead += flight_.nextRelease(now) - now;
    const double leadMS = milliseconds(lead);
    locked([&](Shared& shared) { shared.frames.setSendLead(leadMS); });
    wakeCapture();
}

void WendrelVideoHost::finishSend() {
    if (!activeSend_) return;
    ActiveSend send = std::move(*activeSend_);
    activeSend_.reset();
    const VideoFrame& frame = send.item.frame;
    const Uptime now = queue_->now();
    lastSend_.packets = send.packets;
    lastSend_.departures.swap(send.departures);

    if (frame.keyframe) {
        keyframeRecovery_.completed(now, send.complete(), static_cast<std::uint32_t>(frame.sequence));
        keyframeSentAt_ = now;
    }
    if (send.complete()) {
        referenceRefresh_.sent(frame.keyframe, frame.bytes.size(), send.acceptedBytes, now);
    } else {
        referenceRefresh_.invalidate();
    }
    locked([&](Shared& shared) {
        shared.frames.pacingWaits().end(now);
        if (send.complete()) shared.frames.creditSuccessors(frame.sequence, send.start, now);
    });
    recordSend(send, now);
    if (onTrace) traceSend(send, now);
    releasePending(send.item);
    if (frame.keyframe) reviewRoom();
}

void WendrelVideoHost::recordSend(const ActiveSend& send, Uptime now) {
    const double queueMS = std::max(milliseconds(send.beganAt - send.item.time), 0.0);
    const double sendMS = milliseconds(now - send.beganAt);
    const double pacingMS = milliseconds(send.pacing);
    const double workMS = std::max(sendMS - pacingMS, 0.0);
    cadenceSendWorkMS_ = cadenceSendWorkMS_ == 0 ? workMS : 0.25 * workMS + 0.75 * cadenceSendWorkMS_;

    const auto bytes = static_cast<std::int64_t>(send.acceptedBytes);
    const int failed = send.sent - send.accepted;
    locked([&](Shared& shared) {
        shared.submittedBytes += bytes;
        shared.metrics.frames += 1;
        shared.metrics.acceptedPackets += send.accepted;
        shared.metrics.failedPackets += failed;
        shared.metrics.wouldBlock += send.wouldBlock;
        shared.metrics.noBuffers += send.noBuffers;
        shared.metrics.otherErrors += send.otherErrors;
        shared.queueSamples.add(queueMS);
        shared.workSamples.add(sendMS);
        shared.pacingSamples.add(pacingMS);
    });

    if (!onPulse) return;
    const VideoFrame& frame = send.item.frame;
    notify(onPulse, diagnostics::StreamPipelinePulse{
                        .stage = diagnostics::StreamPipelinePulse::Stage::sent,
                        .sequence = frame.sequence,
                        .captureID = frame.captureID,
                        .bytes = bytes,
                        .durationMS = sendMS,
                        .keyframe = frame.keyframe,
                        .queueMS = queueMS,
                        .packets = send.sent,
                        .failedPackets = failed,
                        .pacingMS = pacingMS,
                        .rateMbps = send.rateMbps,
                        .burstPackets = send.burst,
                        .uptime = now,
                        .time = queue_->date(),
                    });
}

void WendrelVideoHost::traceSend(const ActiveSend& send, Uptime now) const {
    using Point = diagnostics::VideoTracePoint;
    const VideoFrame& frame = send.item.frame;
    notify(onTrace, Point{.stage = Point::Stage::sendCompleted,
                          .sequence = frame.sequence,
                          .captureID = frame.captureID,
                          .keyframe = frame.keyframe,
                          .uptime = now,
                          .durationMS = milliseconds(now - send.beganAt),
                          .bytes = std::ssize(frame.bytes),
                          .packetCount = send.packets->count(),
                          .failedPackets = send.packets->count() - send.accepted,
                          .reason = send.complete() ? Point::Reason::none : Point::Reason::sendError});
}

void WendrelVideoHost::releasePending(const VideoFrameQueue::Pending& item) {
    const bool more = locked([&](Shared& shared) {
        shared.frames.release(item);
        shared.drainScheduled = !shared.frames.empty();
        return shared.drainScheduled;
    });
    wakeCapture();
    if (more) queue_->post(weakly(this, &WendrelVideoHost::drain));
}

}  // namespace wendrel::transport

/*
 * Plays the client on the video channel. Incoming packets are gathered into frames by sequence,
 * and each completed frame triggers an attempt to deliver in order. Timers repeat the negotiation,
 * give up stalled frames, ask for keyframes and repairs, and send reports. The settled sequence
 * marks where the frame map begins, while the delivered one decides whether a frame can follow
 * without a keyframe.
 */
#include "support/receiver/video_receiver.h"

#include <algorithm>

#include "support/receiver/control_writers.h"

namespace wendrel::test {
namespace {

using Kind = ClientChannel::Kind;
using transport::VideoControl;

constexpr Seconds negotiationInterval = 100ms;
constexpr Seconds checkInterval = 10ms;
constexpr Seconds arrivalInterval = 50ms;
constexpr Seconds qualityInterval = 250ms;
constexpr Seconds keyframeRequestInterval = 250ms;
// A frame that has been quiet for less may just be paced or reordered.
constexpr Seconds quietBeforeRepair = 30ms;

constexpr std::size_t repairsPerMessage = 64;
// The arrival message takes no more than this, so a full list is sent at once instead of waiting
// for the timer.
constexpr std::size_t receiptsPerMessage = 256;
// The host keeps no more frames than this.
constexpr std::uint32_t longestRepairableGap = 64;

}  // namespace

// The channel is built from the queue_ member, not from the parameter, which has been moved from
// by then. Without the hello nothing is pending, so the first message that is not video makes the
// receiver ready.
VideoReceiver::VideoReceiver(QueuePtr queue, const wire::MediaOffer& offer, const std::string& host,
                             const VideoReceiverOptions& options)
    : queue_(std::move(queue)), options_(options), channel_(queue_, offer, host), helloPending_(options.hello) {
    channel_.onMessage = std::bind_front(&VideoReceiver::receive, this);
    if (!options.hello) return;
    if (options.balancedShards) pendingRequests_.insert(VideoControl::balancedRequest[0]);
    if (options.arrivalReports) pendingRequests_.insert(transport::VideoPacketFeedback::request[0]);
    if (options.processingMS) pendingRequests_.insert(VideoControl::processingRequest[0]);
}

void VideoReceiver::start() {
    negotiate();
    channel_.start();
    timers_.push_back(queue_->every(negotiationInterval, [this] { negotiate(); }));
    // The order matters: giving up a frame can create the wish for a keyframe, which is then
    // voiced in the same round, and no repairs are requested for a frame just given up.
    timers_.push_back(queue_->every(checkInterval, [this] {
        giveUpStalledFrames();
        askForKeyframe();
        if (options_.hello && options_.repairs) requestRepairs();
    }));
    if (!options_.hello) return;
    timers_.push_back(queue_->every(arrivalInterval, [this] { reportArrivals(); }));
    timers_.push_back(queue_->every(qualityInterval, [this] { reportQuality(); }));
}

// Runs again on a timer because a request or its answer can get lost. The hello goes alone until
// it is acknowledged; after that only the requests still unanswered are repeated.
void VideoReceiver::negotiate() {
    if (helloPending_) return channel_.send(Kind::ready, VideoControl::hello);
    for (std::uint8_t code : pendingRequests_) channel_.send(Kind::videoControl, VideoControl::Fixed{code, 1});
}

void VideoReceiver::receive(const ClientChannel::Message& message, std::uint64_t counter) {
    const ByteView payload = message.payload;
    if (message.kind == Kind::nativeVideo) {
        const auto packet = VideoPacket::parse(payload);
        statistics_.malformed += !packet;
        // Chosen losses leave before the receipt is noted, so the arrival reports do not list them
        // either.
        if (!packet || (drops && drops(*packet))) return;
        if (options_.hello && options_.arrivalReports) receipts_.push_back({counter, microseconds(queue_->now())});
        if (receipts_.size() == receiptsPerMessage) reportArrivals();
        return receivePacket(*packet);
    }
    if (message.kind == Kind::videoControl && std::ranges::equal(payload, VideoControl::acknowledgement)) {
        // Only the first acknowledgement sends the requests at once; a repeated one changes
        // nothing.
        if (std::exchange(helloPending_, false)) negotiate();
    } else if (message.kind == Kind::videoControl && payload.size() == 2 && payload[1] == 1) {
        // An acknowledgement's code follows its request's.
        pendingRequests_.erase(static_cast<std::uint8_t>(payload[0] - 1));
    }
    // The exchange comes last in the condition, so ready_ is set only when nothing is pending, and
    // onReady is notified once.
    if (!helloPending_ && pendingRequests_.empty() && !std::exchange(ready_, true)) notify(onReady);
}

void VideoReceiver::receivePacket(const VideoPacket& packet) {
    ++statistics_.packets;
    // Packets for a frame already delivered or given up are counted but must not open it again.
    if (packet.sequence <= settled_) return;
    expectUpTo(packet.sequence);
    Incoming& incoming = frames_.at(packet.sequence);
    if (incoming.assembly.complete()) return;

    // Any packet for an incomplete frame renews this time, even a duplicate, and so puts off
    // repairs and the end of patience.
    incoming.lastHeard = queue_->now();
    statistics_.malformed += !incoming.assembly.add(packet);
    if (!incoming.assembly.complete()) return;
    incoming.completedAt = lastCompletion_ = queue_->now();
    ++statistics_.completed;
    // A frame that was asked for counts as recovered even if its own late packets completed it.
    statistics_.recovered += incoming.assembly.usedParity() || incoming.lastRequest != never;
    deliverFrames();
}

// A frame of which every packet was lost shows only as a gap before a later one.
void VideoReceiver::expectUpTo(std::uint32_t sequence) {
    const Incoming fresh{queue_->now(), queue_->now()};
    const std::uint32_t newest = frames_.empty() ? settled_ : frames_.rbegin()->first;
    // If 10 is the newest and 13 arrives, 11 and 12 are entered too, so that repairs can be
    // requested for them. With nothing known yet, or after a jump of more than 64, only the new
    // frame is entered. Entries already there stay as they are.
    if (newest != 0 && sequence > newest && sequence - newest <= longestRepairableGap) {
        for (std::uint32_t skipped = newest + 1; skipped < sequence; ++skipped) frames_.emplace(skipped, fresh);
    }
    frames_.emplace(sequence, fresh);
}

void VideoReceiver::deliverFrames() {
    for (auto next = frames_.begin(); next != frames_.end();) {
        // The iterator moves on first, because deliver erases this entry and all before it.
        const auto& [sequence, incoming] = *next++;
        const FrameAssembly& assembly = incoming.assembly;
        // With 4 delivered, an incomplete 5 of which something has arrived holds back even a
        // complete keyframe 6. If nothing of 5 has arrived, the keyframe goes ahead.
        const bool follows = delivered_ != 0 && sequence == delivered_ + 1;
        if (assembly.complete() && (follows || assembly.keyframe())) {
            deliver(sequence);
        } else if (follows && assembly.started()) {
            return;  // it may yet be repaired, so not even a keyframe overtakes it
        }
    }
}

void VideoReceiver::deliver(std::uint32_t sequence) {
    const Incoming& incoming = frames_.at(sequence);
    auto frame = incoming.assembly.frame();
    if (frame) {
        // The times are read before the erase below, which destroys the entry that incoming refers
        // to.
        frame->assemblyMS = milliseconds(incoming.completedAt - incoming.firstHeard);
        frame->readyWaitMS = milliseconds(queue_->now() - incoming.completedAt);
        delivered_ = sequence;
    }
    // Older frames that a keyframe has overtaken go too, without being counted as losses.
    frames_.erase(frames_.begin(), frames_.upper_bound(sequence));
    settled_ = sequence;
    // A malformed record leaves delivered_ behind settled_, so no later frame follows directly and
    // only a keyframe can resume delivery.
    keyframeWanted_ = !frame;
    ++(frame ? statistics_.delivered : statistics_.malformed);
    statistics_.keyframes += frame && frame->keyframe;
    // The callback comes after all state is updated, so it sees the receiver as it is after this
    // frame.
    if (frame) notify(onFrame, std::move(*frame));
}

void VideoReceiver::giveUpStalledFrames() {
    while (!frames_.empty() && hasStalled(frames_.begin()->first)) {
        const auto stalled = frames_.extract(frames_.begin());
        // A complete frame that could not be delivered is discarded without counting as a loss.
        statistics_.losses += !stalled.mapped().assembly.complete();
        settled_ = stalled.key();
        // Set before deliverFrames, because a keyframe delivered there clears it again.
        keyframeWanted_ = true;
        deliverFrames();
    }
}

// The first frame, when it is complete but was not delivered, follows a loss, after which only a keyframe can be.
bool VideoReceiver::hasStalled(std::uint32_t sequence) const {
    const Uptime now = queue_->now();
    const Incoming& incoming = frames_.at(sequence);
    // By default only silence counts: the frame has stalled when its last packet is older than the
    // patience, whatever later frames do.
    if (!options_.overtakenPatience) return now - incoming.lastHeard > options_.patience;
    if (incoming.assembly.complete()) return true;
    // With an overtaken patience of 30 ms, frame 7 is given up once a later frame has been
    // complete for more than 30 ms.
    return std::any_of(frames_.upper_bound(sequence), frames_.end(), [&](const auto& later) {
        const Uptime completed = later.second.completedAt;
        return completed != never && now - completed > *options_.overtakenPatience;
    });
}

void VideoReceiver::askForKeyframe() {
    if (!keyframeWanted_ || queue_->now() - lastKeyframeRequest_ < keyframeRequestInterval) return;
    // A keyframe of which one packet has arrived is enough to hold back the request. If it is
    // given up, requests resume.
    if (std::ranges::any_of(frames_, [](const auto& entry) { return entry.second.assembly.keyframe(); })) return;
    lastKeyframeRequest_ = queue_->now();
    notify(onKeyframeWanted, delivered_);
}

void VideoReceiver::requestRepairs() {
    const Uptime now = queue_->now();
    std::vector<transport::VideoRepairRequest> requests;
    for (auto& [sequence, incoming] : frames_) {
        if (requests.size() >= repairsPerMessage) break;
        if (incoming.assembly.complete() || now - incoming.lastHeard < quietBeforeRepair) continue;
        // An earlier request gets a round trip plus the quiet time to take effect: with a round
        // trip of 40 ms, the next one waits 70 ms.
        if (now - incoming.lastRequest < channel_.roundTrip() + quietBeforeRepair) continue;
        incoming.lastRequest = now;
        std::ranges::copy(incoming.assembly.missing(sequence), std::back_inserter(requests));
    }
    if (requests.empty()) return;
    // The last frame added can overshoot the limit: 50 entries and then 30 are cut to 64. The 16
    // dropped wait for a later request, and since the map is sorted, the oldest frames come first.
    requests.resize(std::min(requests.size(), repairsPerMessage));
    statistics_.repairsRequested += static_cast<int>(requests.size());
    channel_.send(Kind::videoControl, repairMessage(requests));
}

void VideoReceiver::reportArrivals() {
    // An empty list must not reach arrivalMessage, which needs a first receipt. The exchange
    // leaves an empty list for the next report.
    if (!receipts_.empty()) channel_.send(Kind::videoControl, arrivalMessage(std::exchange(receipts_, {})));
}

void VideoReceiver::reportQuality() {
    if (helloPending_) return;
    // Reports carry differences: 120 completed frames at the last report and 135 now are sent as
    // 15. Returning early above leaves the snapshot alone, so the first report also covers the
    // time before the acknowledgement.
    const Statistics before = std::exchange(reported_, statistics_);
    const VideoControl::Feedback feedback{
        .frames = statistics_.completed - before.completed,
        .recovered = statistics_.recovered - before.recovered,
        .losses = statistics_.losses - before.losses,
        .rttMS = milliseconds(channel_.roundTrip()),
        .completeAgeMS = lastCompletion_ == never ? 0 : milliseconds(queue_->now() - lastCompletion_),
        .processingMS = options_.processingMS,
        .processingDepth = options_.processingDepth,
    };
    channel_.send(Kind::videoControl, feedbackMessage(feedback));
}

}  // namespace wendrel::test

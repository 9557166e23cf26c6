// Setting up, stopping, the figures that other threads read, and what arrives from the client.
#include "transport/wendrel_video_host.h"

#include <stdexcept>

#include "wire/packet.h"

namespace wendrel::transport {

using Kind = SealedChannel::Kind;

WendrelVideoHost::WendrelVideoHost(const wire::MediaOffer& offer, QueuePtr queue,
                                   const VideoSendConfiguration& configuration, std::int64_t bitrate, int frameRate)
    : queue_(std::move(queue)),
      configuration_(configuration),
      shared_{VideoFrameQueue(configuration, frameRate)},
      channel_(offer, queue_),
      network_(configuration.pacingMbps, bitrate, configuration.fecPercentage),
      adaptiveMedia_(frameRate, bitrate) {
    // The members are built before this check runs, so their constructors have to bear a
    // configuration that is out of range.
    if (!configuration.valid()) throw std::invalid_argument("The video send configuration is out of range.");
    if (!packetizer_) throw wire::WireError::malformedPacket();
    // Seeds the figures so that a reader sees the values in force before the first frame. The two
    // media limits come from adaptiveMedia_, not from the raw arguments.
    shared_.metrics = {.fecPercentage = configuration.fecPercentage,
                       .pacingMbps = configuration.pacingMbps,
                       .burstPackets = configuration.burstPackets,
                       .maximumQueueAgeMS = configuration.maximumQueueAgeMS,
                       .adaptiveFPSLimit = adaptiveMedia_.limit().frameRate,
                       .adaptiveBitrateTarget = adaptiveMedia_.limit().bitrate};
}

WendrelVideoHost::~WendrelVideoHost() {
    // Does not go through stop(), which on the queue needs shared_from_this(), and that throws
    // once destruction has begun.
    if (!stopped()) queue_->perform([&] { channel_.close(); });
}

std::uint16_t WendrelVideoHost::start(std::uint16_t port) {
    return queue_->perform([&] {
        const std::uint16_t bound =
            channel_.listen(port, ServiceClass::interactiveVideo, weakly(this, &WendrelVideoHost::receive),
                            weakly(this, [](WendrelVideoHost& self) { notify(self.onFailure); }));
        // The socket belongs to the queue, while sendMetrics() may run on another thread, so the
        // granted sizes are copied into the shared metrics.
        locked([&](Shared& shared) {
            shared.metrics.sendBufferBytes = channel_.socket().actualSendBufferBytes();
            shared.metrics.receiveBufferBytes = channel_.socket().actualReceiveBufferBytes();
        });
        return bound;
    });
}

// The state changes first, so that receive() turns away whatever still arrives while the rest is
// taken down. Off the queue, the call returns after windDown() has run; on it, the repairs and the
// frame in flight remain until the posted task.
void WendrelVideoHost::stop() {
    locked([](Shared& shared) {
        shared.state = State::stopped;
        shared.frames.discardQueued();
    });
    if (!queue_->isCurrent()) return queue_->perform([&] { windDown(); });
    // The caller may be one of our own callbacks, in the middle of a step that still uses the frame in flight.
    channel_.close();
    // The captured pointer keeps the host alive until the task has run, even if the callback lets
    // go of the last other owner.
    queue_->post([self = shared_from_this()] { self->windDown(); });
}

// Runs on the queue. After a stop() from the queue the channel is already closed, and a second
// stop() runs all of this again, so each step must bear being repeated.
void WendrelVideoHost::windDown() {
    channel_.close();
    sliceTimer_.reset();
    repairTimer_.reset();
    repairs_ = {};
    repairCache_.clear();
    finishSend();
}

bool WendrelVideoHost::stopped() const {
    return locked([](Shared& shared) { return shared.state == State::stopped; });
}

// Listening is not enough: the state becomes active with the first message that receive() accepts,
// and stop() ends it.
bool WendrelVideoHost::isReady() const {
    return locked([](Shared& shared) { return shared.state == State::active; });
}

Uptime WendrelVideoHost::authenticatedActivityTime() const {
    return locked([](Shared& shared) { return shared.lastAuthenticatedActivity; });
}

int WendrelVideoHost::queuedVideoFrames() const {
    return locked([](Shared& shared) { return shared.frames.pendingFrames(); });
}

std::size_t WendrelVideoHost::queuedVideoBytes() const {
    return locked([](Shared& shared) { return shared.frames.pendingBytes(); });
}

// Inside the class this name hides the constant videoPacketBytes of video_packet.h, which is the
// size of one packet.
std::int64_t WendrelVideoHost::videoPacketBytes() const {
    return locked([](Shared& shared) { return shared.submittedBytes; });
}

// Copies everything under one lock, so that the figures belong to the same moment. The means and
// the sorting of up to 512 values wait until the lock is released, so they do not hold up the
// sender.
VideoSendMetrics WendrelVideoHost::sendMetrics() const {
    std::unique_lock lock(mutex_);
    VideoSendMetrics metrics = shared_.metrics;
    shared_.frames.report(metrics);
    const Uptime lastFeedback = shared_.lastQualityFeedback;
    const SendSamples queue = shared_.queueSamples, work = shared_.workSamples, pacing = shared_.pacingSamples;
    lock.unlock();

    // Without any feedback yet, the age keeps its default of -1.
    if (lastFeedback != never) metrics.feedbackAgeMS = milliseconds(queue_->now() - lastFeedback);
    metrics.queueMeanMS = queue.mean();
    std::tie(metrics.queueP95MS, metrics.queueP99MS) = queue.tails();
    metrics.workMeanMS = work.mean();
    metrics.pacingMeanMS = pacing.mean();
    return metrics;
}

// Control messages are ignored until a ready message with the hello payload has set
// repairEnabled_. Messages that are turned away here neither make the host active nor count as
// activity.
void WendrelVideoHost::receive(const SealedChannel::Message& message) {
    const bool control = message.kind == Kind::videoControl && repairEnabled_;
    if (!control && message.kind != Kind::ready && message.kind != Kind::ping) return;
    // The check and the change share one lock, so a stop() from another thread cannot be
    // overwritten with active.
    const bool running = locked([now = queue_->now()](Shared& shared) {
        if (shared.state == State::stopped) return false;
        shared.state = State::active;
        shared.lastAuthenticatedActivity = now;
        return true;
    });
    if (!running) return;
    if (control) return receiveControl(message.payload);

    if (message.kind == Kind::ready && std::ranges::equal(message.payload, VideoControl::hello)) {
        repairEnabled_ = true;
        channel_.send(Kind::videoControl, VideoControl::acknowledgement);
    }
    channel_.answerProbe(message);
}

// Tries the fixed requests first, then the parsers in turn; the first match wins, and a message
// that fits none is dropped.
void WendrelVideoHost::receiveControl(ByteView message) {
    // Answers on every match, so a client that repeats a request gets its acknowledgement again.
    const auto granted = [&](ByteView request, ByteView acknowledgement) {
        if (!std::ranges::equal(message, request)) return false;
        channel_.send(Kind::videoControl, acknowledgement);
        return true;
    };
    if (granted(VideoControl::processingRequest, VideoControl::processingAcknowledgement)) {
        // Feedback of either version is always understood.
    } else if (granted(VideoControl::balancedRequest, VideoControl::balancedAcknowledgement)) {
        balancedEnabled_ = true;
    } else if (granted(VideoPacketFeedback::request, VideoPacketFeedback::acknowledgement)) {
        // Until this is set, an arrival report is passed on to the parsers below instead of being
        // used.
        deliveryEnabled_ = true;
    } else if (const auto arrivals = VideoPacketFeedback::parse(message); arrivals && deliveryEnabled_) {
        receiveArrivals(*arrivals, message.size());
    } else if (const auto feedback = VideoControl::Feedback::parse(message)) {
        receiveFeedback(*feedback);
    } else if (const auto requests = VideoControl::repairs(message)) {
        enqueueRepairs(*requests);
    }
}

// Feeds one arrival report to the flight, the delivery estimate and the network, in that order,
// because each later step uses what the earlier ones found.
void WendrelVideoHost::receiveArrivals(const VideoPacketFeedback& feedback, std::size_t messageBytes) {
    const Uptime now = queue_->now();
    // Read before reported() can change it; the end of the function compares the two to notice a
    // queue that has just gone.
    const bool queued = flight_.queueing();
    flight_.reported(feedback, now);
    network_.arrivalsQueued(flight_.queueing());
    auto estimate = delivery_.feedback(feedback, now);
    // The flight hears only of congestion that the estimate found itself. The mark set further
    // down reaches network_ alone.
    if (estimate && estimate->congested) flight_.congested(estimate->mbps);
    holdForFlight(now);
    // The longer span counts: with 8 ms to send and 12 ms to receive, 12 ms is tested, and
    // measuredPath becomes true because receiving took longer.
    if (estimate && flight_.pathSetThePace(std::max(estimate->sendSpan, estimate->receiveSpan))) {
        estimate->measuredPath = estimate->receiveSpan > estimate->sendSpan;
        estimate->congested = true;
    }
    if (estimate) network_.delivery(*estimate, now);
    locked([&](Shared& shared) {
        // A report without an estimate leaves the last rate standing, while its bytes are still
        // counted below.
        if (estimate) shared.metrics.deliveryMbps = estimate->mbps;
        shared.metrics.deliverySamples = delivery_.samples();
        shared.metrics.deliveryAcknowledgedPackets = delivery_.acknowledged();
        shared.metrics.deliveryFeedbackBytes += static_cast<std::int64_t>(messageBytes);
    });
    // A queue that is gone may end the hold of a risen round trip, which no timer foresaw.
    if (estimate || (queued && !flight_.queueing())) reviewRoom();
}

}  // namespace wendrel::transport

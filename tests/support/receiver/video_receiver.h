// The client's end of the video channel. It delivers only what a decoder can use: whole frames, in order, and after
// a loss nothing until a keyframe. Made, used and destroyed on its queue, but not destroyed from its own callbacks.
#pragma once

#include <set>

#include "support/receiver/client_channel.h"
#include "support/receiver/frame_assembly.h"

namespace wendrel::test {

struct VideoReceiverOptions {
    bool hello = true;  // without it the host hears nothing but pings
    bool balancedShards = true;
    bool arrivalReports = true;
    bool repairs = true;
    // Reported as the time that decoding takes, and the frames that wait for it.
    std::optional<double> processingMS{};
    int processingDepth = 0;
    // A frame is given up when nothing of it has arrived for this long,
    Seconds patience = 400ms;
    // or, if this is given, only once a later frame has been complete for this long, as a client that shows each
    // frame as soon as it can does.
    std::optional<Seconds> overtakenPatience{};
};

class VideoReceiver {
public:
    struct Statistics {
        int packets = 0;
        int malformed = 0;  // packets and records that break the format
        int completed = 0;
        int recovered = 0;  // of those, the ones that needed parity or repairs
        int delivered = 0;
        int keyframes = 0;         // of those
        int losses = 0;            // frames given up
        int repairsRequested = 0;  // entries, not messages
    };

    VideoReceiver(QueuePtr queue, const wire::MediaOffer& offer, const std::string& host,
                  const VideoReceiverOptions& options = {});

    // The host has answered, and has granted all that the options ask for.
    std::function<void()> onReady;
    // An HEVC keyframe comes with its parameter sets in `format`.
    std::function<void(transport::VideoFrame)> onFrame;
    // Again and again until a keyframe is under way. `delivered` is the last frame's sequence, or 0.
    std::function<void(std::uint32_t delivered)> onKeyframeWanted;
    // For chosen losses: a packet for which this returns true has never arrived.
    std::function<bool(const VideoPacket&)> drops;

    void start();
    bool isReady() const { return ready_; }
    const Statistics& statistics() const { return statistics_; }
    // For impairing the link and for sending by hand. Its `onMessage` is taken.
    ClientChannel& channel() { return channel_; }

private:
    struct Incoming {
        Uptime firstHeard;
        Uptime lastHeard;
        Uptime lastRequest = never;
        Uptime completedAt = never;
        FrameAssembly assembly{};
    };

    void negotiate();
    void receive(const ClientChannel::Message& message, std::uint64_t counter);
    void receivePacket(const VideoPacket& packet);
    void expectUpTo(std::uint32_t sequence);
    void deliverFrames();
    void deliver(std::uint32_t sequence);
    void giveUpStalledFrames();
    bool hasStalled(std::uint32_t sequence) const;
    void askForKeyframe();
    void requestRepairs();
    void reportArrivals();
    void reportQuality();

    QueuePtr queue_;
    VideoReceiverOptions options_;
    ClientChannel channel_;
    std::vector<Timer> timers_;
    bool helloPending_;
    std::set<std::uint8_t> pendingRequests_;  // by code
    bool ready_ = false;

    std::map<std::uint32_t, Incoming> frames_;
    std::uint32_t settled_ = 0;  // everything up to here was delivered or given up
    std::uint32_t delivered_ = 0;
    bool keyframeWanted_ = false;
    Uptime lastKeyframeRequest_ = never;
    Uptime lastCompletion_ = never;

    std::vector<transport::VideoPacketReceipt> receipts_;
    Statistics statistics_, reported_;
};

}  // namespace wendrel::test

// How fast packets are put on the path, and with how much parity. The pace follows the media bitrate, with room to
// spare; sending less is the business of VideoAdaptiveMediaRate.
#pragma once

#include <optional>

#include "transport/rate/path_estimators.h"
#include "transport/rate/video_packet_delivery.h"
#include "transport/video_control.h"

namespace wendrel::transport {

class VideoNetworkController {
public:
    // Parity for keyframes, and for every frame on a path that has lately lost something.
    static constexpr int guardedFECPercentage = 20;
    // What the wire carries for each byte of media at that parity: 20 % of parity, and the packets' own headers.
    static constexpr double wireOverhead = 1.26;

    VideoNetworkController(int maximumMbps, std::int64_t bitrate, int fecPercentage);

    void setMediaBitrate(std::int64_t bitrate);
    void feedback(const VideoControl::Feedback& feedback, Uptime now);
    void delivery(const VideoDeliveryEstimate& estimate, Uptime now);
    // Whether the newest datagram of the client's latest report of arrivals had queued on the way.
    void arrivalsQueued(bool queued) { arrivalsQueued_ = queued; }
    void repairRequested();

    bool deliveryCongested(Uptime now) const { return now < deliveryPressureUntil_; }
    // When the latest loss, late frame, risen round trip or congested delivery stops counting. A risen round trip
    // counts only while arrivals queue: filtered by the client and again here, it stayed high for 1.2 s after the queue
    // that a page had made on a link of 2 Mbit/s was empty, and with its hold kept a still screen from its rest for 2
    // s.
    Uptime pressureEnds() const {
        return std::max(arrivalsQueued_ ? recentPathPressureUntil_ : troubledUntil_, deliveryPressureUntil_);
    }
    bool referenceRefreshAllowed(Uptime now) const { return now >= pressureEnds(); }
    // While the path delivers less than the media bitrate needs on the wire, a feedback gap after the last estimate
    // that said so: with nothing sent, no estimate comes to raise the ceiling, and an old one says nothing of now.
    Uptime ceilingBelowMediaUntil() const;
    // The media bitrate whose wire rate fits what the path was lately seen to carry, when that is less than the media
    // bitrate now.
    std::optional<int> carriedBitrate() const;
    // Whether that is what a window measured while the flight window held the sender back.
    bool carriedMeasured() const { return seenMbps_ && seenMeasured_; }
    // In Mbit/s.
    double rateForFrame(std::size_t bytes) const;
    static int burstPackets(int maximum, double rateMbps);
    int fecPercentage() const { return fecPercentage_; }
    double rttMS() const;
    Seconds cacheLifetime() const;

private:
    double carriedMbps() const;
    static bool showsRoomAbove(const VideoDeliveryEstimate& estimate, double mbps);
    void backOff(Uptime now, bool troubled);
    void advance(Uptime now);

    double maximumMbps_;
    double nominalMbps_ = 0;
    double sustainedMbps_ = 0;  // the highest rate that is returned to unasked
    double rateMbps_ = infinity;
    int fecPercentage_;
    Uptime lastFeedback_ = never;
    std::optional<Uptime> healthySince_;
    VideoRTTBaseline baselineRTT_;
    Uptime recentPathPressureUntil_ = never;
    Uptime troubledUntil_ = never;  // of the latest loss or late frame
    bool arrivalsQueued_ = true;    // until a report of arrivals says otherwise
    std::optional<double> deliveryCeiling_;
    Uptime deliveryPressureUntil_ = never;
    Uptime lastDelivery_ = never;
    // Of the last slow window, which says what the path carried whether or not it holds back the media.
    std::optional<double> seenMbps_;
    bool seenMeasured_ = false;
    std::optional<double> pressuredMbps_;  // of the last slow window under pressure, until one shows room
};

}  // namespace wendrel::transport

// The messages that steer the video channel. A parser returns a whole, valid value or nothing.
#pragma once

#include <array>
#include <compare>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace wendrel::transport {

struct VideoRepairRequest {
    std::uint32_t sequence = 0;
    std::uint16_t block = 0;
    std::uint16_t shard = 0;

    auto operator<=>(const VideoRepairRequest&) const = default;
};

struct VideoControl {
    using Fixed = std::array<std::uint8_t, 2>;

    // In a `ready` datagram: the client will send feedback and repair requests.
    static constexpr std::array<std::uint8_t, 4> hello{'W', 'N', 'V', '2'};
    static constexpr Fixed acknowledgement{0x01, 1};
    static constexpr Fixed balancedRequest{0x07, 1};
    static constexpr Fixed balancedAcknowledgement{0x08, 1};
    static constexpr Fixed processingRequest{0x09, 1};
    static constexpr Fixed processingAcknowledgement{0x0A, 1};

    // How the stream fared at the client since its previous feedback.
    struct Feedback {
        int frames = 0;
        int recovered = 0;  // frames that needed parity or repairs
        int losses = 0;     // frames given up
        double rttMS = 0;
        double completeAgeMS = 0;  // of the newest complete frame
        std::optional<double> processingMS{};
        int processingDepth = 0;

        static std::optional<Feedback> parse(ByteView message);
    };

    static std::optional<std::vector<VideoRepairRequest>> repairs(ByteView message);
};

struct VideoPacketReceipt {
    std::uint64_t sequence = 0;   // the datagram's counter
    std::uint64_t arrivalUS = 0;  // on the client's clock

    bool operator==(const VideoPacketReceipt&) const = default;
};

// The client's report of when datagrams arrived.
struct VideoPacketFeedback {
    static constexpr VideoControl::Fixed request{0x04, 1};
    static constexpr VideoControl::Fixed acknowledgement{0x05, 1};

    std::vector<VideoPacketReceipt> receipts;

    static std::optional<VideoPacketFeedback> parse(ByteView message);
};

}  // namespace wendrel::transport

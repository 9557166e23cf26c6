// The video has no cursor in it: the client draws one from these packets. One goes out when something has changed and
// otherwise once a second, and a shape's picture travels only until the client has it. Used on the main queue.
#pragma once

#include <functional>
#include <optional>
#include <set>

#include "diagnostics/cursor_diagnostic_gate.h"
#include "input/cursor_raster_encoder.h"
#include "input/pointer_injector.h"
#include "input/watched_display.h"
#include "wire/remote_input.h"

namespace wendrel::input {

class CursorCapture {
public:
    static constexpr Seconds sampleInterval{1.0 / 60};
    static constexpr Seconds shapeInterval = 100ms;
    static constexpr Seconds repeatInterval = 1s;
    static constexpr double maximumShapePoints = 256;

    CursorCapture(QueuePtr queue, platform::SystemCursor& cursor, platform::Displays& displays);

    // The display that positions are fractions of; at first the main one.
    void setDisplayID(platform::DisplayID id) { display_.choose(id); }
    // Starts afresh, with a first sample before it returns.
    void start();
    void stop();

    std::uint64_t acknowledgedInput = 0;
    std::function<CursorObservation(platform::Point live, bool hidden)> resolvePosition;
    // Answers whether the packet was accepted for sending. If not, the next sample tries again.
    std::function<bool(const wire::CursorPacket&)> onCursor;
    std::function<void(const diagnostics::CursorDiagnosticSnapshot&)> onDiagnostic;

private:
    // Diagnostics record these numbers.
    enum class Status { refused = -2, noUsableShape = -1, unchecked = 0, shapeFound = 1 };

    struct Sample {
        platform::Point position;
        bool visible = false;
        bool hidden = false;
        std::int64_t shapeID = 0;
        std::uint64_t acknowledgedInput = 0;

        bool operator==(const Sample&) const = default;
    };

    // What one start has seen and sent.
    struct Channel {
        std::uint64_t sequence = 0;
        Sample delivered;
        Uptime lastDelivery = never;  // `never` forces the next packet
        CursorRasterEncoder encoder;
        CursorRasterEncoder::Shape shape{.id = 0, .width = 16, .height = 24};
        std::set<std::int64_t> sentShapeIDs;
        Uptime lastShapeCheck = never;
        Status shapeStatus = Status::unchecked;
        std::int64_t rejected = 0;
        diagnostics::CursorDiagnosticGate gate;
    };

    void sample();
    platform::Point resolve(platform::Point live, bool hidden);
    void checkShape(const platform::DisplayMode& mode);
    void send(const Sample& sample, const platform::Rect& bounds);
    void noteShapeSent(std::int64_t id);
    void report(const wire::CursorPacket& packet, bool delivered);

    QueuePtr queue_;
    platform::SystemCursor& cursor_;
    Channel channel_;
    WatchedDisplay display_;
    Timer timer_;
};

}  // namespace wendrel::input

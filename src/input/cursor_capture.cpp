/*
 * Samples the system cursor on a timer and hands packets with its position and shape to onCursor.
 * Each sample resolves the position, checks the shape when that is due, and sends only if
 * something differs from the last delivered sample or the repeat interval has passed. What was
 * delivered, the current shape and the ids already sent live in channel_, which start and stop
 * replace as a whole. A refused packet leaves the delivered state alone, so the next tick tries
 * again.
 */
#include "input/cursor_capture.h"

#include <algorithm>

namespace wendrel::input {
namespace {

using platform::Point;

constexpr std::int64_t hostCaptureStage = 1;

// For a desktop that does not tell what its cursor looks like.
platform::CursorImage standardArrow() {
    // Every row must have the same length, since the width is taken from the first: 11 by 17
    // pixels here.
    constexpr std::string_view rows[] = {
        "o          ", "oo         ", "o#o        ", "o##o       ", "o###o      ", "o####o     ",
        "o#####o    ", "o######o   ", "o#######o  ", "o########o ", "o#####ooooo", "o##o##o    ",
        "o#o o##o   ", "oo  o##o   ", "     o##o  ", "     o##o  ", "      oo   ",
    };
    constexpr std::uint32_t black = 0xff000000, white = 0xffffffff, clear = 0;
    platform::CursorImage image{.width = static_cast<int>(rows[0].size()), .height = std::size(rows)};
    for (const std::string_view row : rows) {
        for (const char mark : row) image.pixels.push_back(mark == '#' ? black : mark == 'o' ? white : clear);
    }
    return image;
}

bool contains(const platform::Rect& bounds, Point point) {
    // The right and bottom edges are outside, so neighbouring displays don't both claim a point:
    // with x 0 and width 1920, 1919.5 is in and 1920 is not.
    return point.x >= bounds.x && point.x < bounds.x + bounds.width && point.y >= bounds.y &&
           point.y < bounds.y + bounds.height;
}

}  // namespace

CursorCapture::CursorCapture(QueuePtr queue, platform::SystemCursor& cursor, platform::Displays& displays)
    : queue_(std::move(queue)),
      cursor_(cursor),
      display_(queue_, displays, [this] { channel_.lastDelivery = never; }) {}

void CursorCapture::start() {
    // Starting again begins with a new channel, and the first sample is taken at once instead of
    // after an interval.
    stop();
    timer_ = queue_->every(sampleInterval, [this] { sample(); });
    sample();
}

void CursorCapture::stop() {
    timer_.reset();
    channel_ = Channel();
}

void CursorCapture::sample() {
    const std::optional<Point> live = cursor_.location();
    if (!live) return;
    const bool hidden = cursor_.isHidden();
    // Runs before the display check, so acknowledgedInput is kept current even while there is no
    // display.
    const Point position = resolve(*live, hidden);
    const platform::DisplayInfo* display = display_.info();
    if (!display) return;

    const Uptime now = queue_->now();
    // A hidden cursor's shape isn't examined. Once it shows again, the check happens without
    // waiting for the interval.
    if (!hidden && (channel_.delivered.hidden || now - channel_.lastShapeCheck > shapeInterval)) {
        channel_.lastShapeCheck = now;
        checkShape(display->mode);
    }
    const platform::Rect bounds = display->bounds;
    const Sample sample{position, !hidden && contains(bounds, position), hidden, channel_.shape.id, acknowledgedInput};
    if (sample != channel_.delivered || now - channel_.lastDelivery >= repeatInterval) send(sample, bounds);
}

// An application that hides the cursor also moves it, so our own record of it is not to be trusted around then.
Point CursorCapture::resolve(Point live, bool hidden) {
    if (!resolvePosition) return live;
    const CursorObservation observed = resolvePosition(live, hidden);
    acknowledgedInput = observed.acknowledged;
    // delivered is still the previous sample here, so the first visible one after a hidden one
    // also uses the live position.
    return hidden || channel_.delivered.hidden ? live : observed.position;
}

void CursorCapture::checkShape(const platform::DisplayMode& mode) {
    // The early returns below leave this status set and keep the previous shape in use.
    channel_.shapeStatus = Status::noUsableShape;
    std::optional<platform::CursorImage> image = cursor_.image();
    if (!image) image = standardArrow();
    // A mode 1440 points wide with 2880 pixels gives 0.5, so a 64-pixel image counts as 32 points
    // against the limit.
    const double pointsPerPixel = mode.pixelWidth > 0 ? static_cast<double>(mode.width) / mode.pixelWidth : 1;
    if (std::max(image->width, image->height) * pointsPerPixel > maximumShapePoints) return;
    std::optional<CursorRasterEncoder::Shape> shape = channel_.encoder.shape(*image, pointsPerPixel);
    if (!shape) return;
    channel_.shapeStatus = Status::shapeFound;
    // A shape that looks the same keeps its old id, so its image needn't be sent again.
    if (!shape->looksLike(channel_.shape)) channel_.shape = std::move(*shape);
}

void CursorCapture::send(const Sample& sample, const platform::Rect& bounds) {
    const CursorRasterEncoder::Shape& shape = channel_.shape;
    // The sequence advances for refused packets too. Positions are fractions of the display: with
    // x 1920 and width 1920, a cursor at 2400 gives 0.25.
    wire::CursorPacket packet{.sequence = ++channel_.sequence,
                              .acknowledgedInput = sample.acknowledgedInput,
                              .x = (sample.position.x - bounds.x) / bounds.width,
                              .y = (sample.position.y - bounds.y) / bounds.height,
                              .visible = sample.visible,
                              .shapeID = shape.id,
                              .width = shape.width,
                              .height = shape.height,
                              .hotX = shape.hotX,
                              .hotY = shape.hotY,
                              .systemHidden = sample.hidden};
    if (!shape.png.empty() && !channel_.sentShapeIDs.contains(shape.id)) packet.png = shape.png;

    // Calls a copy, so the handler stays alive even if onCursor is replaced during the call.
    const auto output = onCursor;
    const bool delivered = output && output(packet);
    if (delivered) {
        channel_.delivered = sample;
        channel_.lastDelivery = queue_->now();
        // Noted only after delivery; a refused image goes out again with the next packet for that
        // shape.
        if (packet.png) noteShapeSent(packet.shapeID);
    } else {
        ++channel_.rejected;
    }
    if (onDiagnostic) report(packet, delivered);
}

void CursorCapture::noteShapeSent(std::int64_t id) {
    const std::set<std::int64_t> cached = channel_.encoder.cachedIDs();
    // Forgets ids that the encoder no longer caches, which keeps this set from growing with every
    // shape seen.
    std::erase_if(channel_.sentShapeIDs, [&](std::int64_t sent) { return !cached.contains(sent); });
    channel_.sentShapeIDs.insert(id);
}

void CursorCapture::report(const wire::CursorPacket& packet, bool delivered) {
    const diagnostics::CursorDiagnosticSnapshot snapshot{
        .stage = hostCaptureStage,
        .sequence = packet.sequence,
        .shapeID = packet.shapeID,
        .pngBytes = packet.png ? std::ssize(*packet.png) : 0,
        .visible = packet.visible,
        .systemHidden = packet.systemHidden == true,
        .imageAvailable = !channel_.shape.png.empty(),
        .status = static_cast<std::int64_t>(delivered ? channel_.shapeStatus : Status::refused),
        .rejected = channel_.rejected};
    // The gate is asked with the finished snapshot and decides whether it is passed on.
    if (channel_.gate.admit(snapshot, queue_->now())) notify(onDiagnostic, snapshot);
}

}  // namespace wendrel::input

#include "input/pointer_injector.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "input/input_message.h"
#include "input/keyboard.h"

namespace wendrel::input {
namespace {

using platform::Point;
using platform::PointerAction;
using platform::PointerEvent;
using wire::RemoteInput;

// The top 16 bits tell our tags from those of any other program.
std::uint64_t firstEventTag() {
    std::random_device source;
    return std::uniform_int_distribution<std::uint64_t>(1, 0xffff)(source) << 48;
}

Point confined(Point point, const platform::Rect& bounds) {
    return {std::max(bounds.x, std::min(point.x, bounds.x + bounds.width - 1)),
            std::max(bounds.y, std::min(point.y, bounds.y + bounds.height - 1))};
}

// Adds to the remainder and takes the nearest whole number out of it.
std::int64_t takeRounded(double& remainder, double delta) {
    remainder += delta;
    const std::int64_t whole = std::llround(remainder);
    remainder -= static_cast<double>(whole);
    return whole;
}

}  // namespace

PointerInjector::PointerInjector(QueuePtr queue, platform::EventPoster& poster, platform::SystemCursor& cursor,
                                 platform::Displays& displays)
    : queue_(std::move(queue)),
      poster_(poster),
      cursor_(cursor),
      display_(queue_, displays),
      native_(NativeRelativeMouse::open(poster)),
      eventTag_(firstEventTag()),
      delivery_(poster) {}

void PointerInjector::move(const RemoteInput& input) {
    if (!std::isfinite(input.x) || !std::isfinite(input.y)) return;
    ++counters_.absolutePointerMoves;
    relativePointer_ = false;
    deltaRemainder_ = {};
    const platform::DisplayInfo* display = display_.info();
    if (!display) return;

    const platform::Rect& bounds = display->bounds;
    const Point previous = std::exchange(
        position_, confined({bounds.x + bounds.width * input.x, bounds.y + bounds.height * input.y}, bounds));
    hasPosition_ = true;
    PointerEvent event = motionEvent(input);
    if (!presses_.empty()) {
        event.deltaX = std::llround(position_.x - previous.x);
        event.deltaY = std::llround(position_.y - previous.y);
    }
    post(event, input);
}

void PointerInjector::relativeMove(const RemoteInput& input) {
    if (!(std::abs(input.x) <= maximumRelativeDelta && std::abs(input.y) <= maximumRelativeDelta)) return;
    relativePointer_ = true;
    const std::int64_t dx = takeRounded(deltaRemainder_.x, input.x);
    const std::int64_t dy = takeRounded(deltaRemainder_.y, input.y);
    if (moveNatively(dx, dy, eventFlags(input.modifiers))) return;

    const Point origin = relativeOrigin();
    const platform::DisplayInfo* display = display_.info();
    if (!display) return;
    position_ = confined({origin.x + input.x, origin.y + input.y}, display->bounds);
    hasPosition_ = true;
    PointerEvent event = motionEvent(input);
    event.deltaX = dx;
    event.deltaY = dy;
    ++counters_.quartzRelativeMoves;
    post(event, input);
}

bool PointerInjector::moveNatively(std::int64_t dx, std::int64_t dy, platform::EventFlags flags) {
    if (!native_) return false;
    std::set<int> buttons;
    for (const auto& [button, press] : presses_) {
        // A drag stays on the road that its press took.
        if (!press.backend) return false;
        buttons.insert(button);
    }
    if (!native_->move(dx, dy, buttons, flags)) {
        native_.reset();
        return false;
    }
    ++counters_.nativeRelativeMoves;
    if (dx != 0 || dy != 0) ++counters_.nonzeroNativeMoves;
    return true;
}

// Motion continues from where the last one aimed, since the visible cursor lags behind it.
Point PointerInjector::relativeOrigin() {
    const Point live = livePosition();
    const bool hidden = cursor_.isHidden();
    observation(live, hidden);
    return !hidden && progress_.hasPendingMotionDelivery() ? progress_.target().value_or(live) : live;
}

Point PointerInjector::livePosition() const {
    return cursor_.location().value_or(position_);
}

void PointerInjector::button(const RemoteInput& input) {
    if (input.button < 0 || input.button >= buttonCount) return;
    const auto button = static_cast<int>(input.button);
    if (input.down) {
        press(button, input);
    } else {
        release(button, input);
    }
}

void PointerInjector::press(int button, const RemoteInput& input) {
    if (presses_.contains(button)) return;
    const bool relative = input.relativePointer.value_or(relativePointer_);
    // A button event has no key, so that field carries the click count.
    ButtonPress press{relative, clampClicks(input.key), ++lastEventNumber_, backendForPress(relative)};
    if (!postNatively(button, press, true, eventFlags(input.modifiers))) {
        press.backend.reset();
        postButton(button, press, input);
    }
    presses_.emplace(button, std::move(press));
}

void PointerInjector::release(int button, const RemoteInput& input) {
    const auto held = presses_.extract(button);
    if (held && !postNatively(button, held.mapped(), false, eventFlags(input.modifiers))) {
        postButton(button, held.mapped(), input);
    }
}

std::shared_ptr<RelativeMousePosting> PointerInjector::backendForPress(bool relative) const {
    if (!relative) return nullptr;
    if (!presses_.empty()) return presses_.begin()->second.backend;
    return native_ && cursor_.isHidden() ? native_ : nullptr;
}

bool PointerInjector::postNatively(int button, const ButtonPress& press, bool down, platform::EventFlags flags) {
    if (!press.backend) return false;
    if (press.backend->button(button, down, press.clicks, flags)) return true;
    if (press.backend == native_) native_.reset();
    return false;
}

void PointerInjector::releaseAll() {
    for (const auto& [button, press] : std::exchange(presses_, {})) {
        if (postNatively(button, press, false, 0)) continue;
        PointerEvent event = buttonEvent(button, press, false);
        if (press.relative) event.location = livePosition();
        poster_.post(event);
    }
    relativePointer_ = false;
    deltaRemainder_ = {};
}

PointerEvent PointerInjector::motionEvent(const RemoteInput& input) const {
    PointerEvent event{.action = PointerAction::move, .location = position_};
    if (!presses_.empty()) {
        const auto& [button, press] = *presses_.begin();
        event = buttonEvent(button, press, true);
        event.action = PointerAction::drag;
    }
    event.flags = eventFlags(input.modifiers);
    return event;
}

PointerEvent PointerInjector::buttonEvent(int button, const ButtonPress& press, bool down) const {
    return {.action = down ? PointerAction::press : PointerAction::release,
            .button = button,
            .location = position_,
            .eventNumber = press.eventNumber,
            .clicks = press.clicks,
            .pressure = down ? 1.0 : 0.0};
}

void PointerInjector::postButton(int button, const ButtonPress& press, const RemoteInput& input) {
    if (press.relative || !hasPosition_) position_ = livePosition();
    if (press.relative) observation(position_, std::nullopt);
    PointerEvent event = buttonEvent(button, press, input.down);
    event.flags = eventFlags(input.modifiers);
    post(event, input);
}

// The native mouse's events cannot be tagged, and tags on only some events would acknowledge too little.
void PointerInjector::post(PointerEvent event, const RemoteInput& input) {
    if (!native_) {
        if (!progressInitialized_) observation(livePosition(), std::nullopt);
        event.tag = ++eventTag_;
        progress_.posted(event.tag, input.sequence, event.location, movesPointer(input));
    }
    poster_.post(event);
}

bool PointerInjector::startTracking() {
    counters_ = {};
    position_ = livePosition();
    stopTracking();
    if (!native_ && poster_.isTrusted()) native_ = NativeRelativeMouse::open(poster_);
    if (native_) return false;
    return delivery_.start([this](std::uint64_t tag, Point) { progress_.delivered(tag, queue_->now()); });
}

void PointerInjector::stopTracking() {
    delivery_.stop();
    progress_ = {};
    progressInitialized_ = false;
}

CursorObservation PointerInjector::observation(Point live, std::optional<bool> hidden) {
    if (native_) return {live};
    if (!std::exchange(progressInitialized_, true)) progress_.resetForWarp(live);
    const Point sampled = progress_.sample(live, queue_->now(), observesDelivery());
    return {(hidden ? *hidden : cursor_.isHidden()) ? live : sampled, progress_.acknowledged()};
}

}  // namespace wendrel::input

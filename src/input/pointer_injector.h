// The pointer's half of input injection. Relative motion, and clicks while an application hides the cursor, go through
// a native mouse for as long as that works; everything else is posted with a position. Used on the main queue.
#pragma once

#include <map>
#include <memory>

#include "input/cursor_motion_progress.h"
#include "input/relative_mouse.h"
#include "input/watched_display.h"
#include "platform/system_cursor.h"
#include "wire/remote_input.h"

namespace wendrel::input {

struct PointerCounters {
    std::uint64_t nativeRelativeMoves = 0;
    std::uint64_t quartzRelativeMoves = 0;  // relative moves that were posted with a position
    std::uint64_t absolutePointerMoves = 0;
    std::uint64_t nonzeroNativeMoves = 0;
};

struct CursorObservation {
    platform::Point position;
    std::uint64_t acknowledged = 0;  // the highest input sequence that the position reflects
};

class PointerInjector {
public:
    static constexpr double maximumRelativeDelta = 10'000;

    PointerInjector(QueuePtr queue, platform::EventPoster& poster, platform::SystemCursor& cursor,
                    platform::Displays& displays);

    WatchedDisplay& display() { return display_; }
    const PointerCounters& counters() const { return counters_; }

    void move(const wire::RemoteInput& input);
    void relativeMove(const wire::RemoteInput& input);
    void button(const wire::RemoteInput& input);
    void releaseAll();

    bool startTracking();
    void stopTracking();
    bool observesDelivery() const { return delivery_.isRunning(); }
    CursorObservation observation(platform::Point live, std::optional<bool> hidden);

private:
    struct ButtonPress {
        bool relative;
        int clicks;
        std::int64_t eventNumber;
        std::shared_ptr<RelativeMousePosting> backend;  // null for a press that was posted with a position
    };

    void press(int button, const wire::RemoteInput& input);
    void release(int button, const wire::RemoteInput& input);
    std::shared_ptr<RelativeMousePosting> backendForPress(bool relative) const;
    bool postNatively(int button, const ButtonPress& press, bool down, platform::EventFlags flags);
    bool moveNatively(std::int64_t dx, std::int64_t dy, platform::EventFlags flags);
    platform::Point relativeOrigin();
    platform::Point livePosition() const;

    platform::PointerEvent motionEvent(const wire::RemoteInput& input) const;
    platform::PointerEvent buttonEvent(int button, const ButtonPress& press, bool down) const;
    void postButton(int button, const ButtonPress& press, const wire::RemoteInput& input);
    void post(platform::PointerEvent event, const wire::RemoteInput& input);

    QueuePtr queue_;
    platform::EventPoster& poster_;
    platform::SystemCursor& cursor_;
    WatchedDisplay display_;

    platform::Point position_;
    bool hasPosition_ = false;      // until the client has moved the pointer, it clicks where the pointer is
    bool relativePointer_ = false;  // the last motion was relative
    platform::Point deltaRemainder_;
    std::map<int, ButtonPress> presses_;
    std::int64_t lastEventNumber_ = 0;
    std::shared_ptr<RelativeMousePosting> native_;
    PointerCounters counters_;

    CursorMotionProgress progress_;
    bool progressInitialized_ = false;
    std::uint64_t eventTag_;
    CursorDelivery delivery_;
};

}  // namespace wendrel::input

// The rules that X applications cannot see, and the roads that a working X server never takes.
#include <cmath>

#include <gmock/gmock.h>

#include "fake_cursor.h"
#include "input/input_controller.h"
#include "support/input_encoding/input_encoding.h"
#include "support/listed_displays.h"
#include "support/manual_queue.h"

namespace wendrel::input {
namespace {

using namespace test;
using namespace platform;
using testing::ElementsAre;
using testing::Field;

struct RecordingPoster final : EventPoster {
    struct Mouse final : MouseDevice {
        explicit Mouse(RecordingPoster& owner) : owner(owner) {}
        int post(const MouseReport& report) override {
            if (owner.mouseWorks) owner.reports.push_back(report);
            return owner.mouseWorks ? 0 : 1;
        }
        RecordingPoster& owner;
    };

    bool isTrusted() override { return trusted; }
    void requestTrust() override {}
    void post(const InputEvent& event) override { events.push_back(event); }
    std::unique_ptr<MouseDevice> openMouse() override { return mouseWorks ? std::make_unique<Mouse>(*this) : nullptr; }
    std::unique_ptr<PointerTap> tapPointer(PointerTap::Handler handler) override {
        deliver = std::move(handler);
        return canTap ? std::make_unique<PointerTap>() : nullptr;
    }

    bool trusted = true, mouseWorks = false, canTap = true;
    std::vector<InputEvent> events;
    std::vector<MouseReport> reports;
    PointerTap::Handler deliver;
};

class InputRules : public testing::Test {
protected:
    template <class Event>
    std::vector<Event> apply(std::initializer_list<wire::RemoteInput> inputs) {
        for (const auto& input : inputs) controller.apply(input);
        std::vector<Event> posted;
        for (const InputEvent& event : std::exchange(poster.events, {})) posted.push_back(std::get<Event>(event));
        return posted;
    }

    const std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    RecordingPoster poster;
    FakeCursor cursor;
    ListedDisplays displays;
    InputController controller{queue, poster, cursor, displays};
};

TEST_F(InputRules, APressItsDragsAndItsReleaseShareANumberAndClickCount) {
    wire::RemoteInput press = buttonInput(1, true);
    press.key = 7;
    const auto events = apply<PointerEvent>({moveTo(0, 0), press, press, moveTo(0.0105, 2), buttonInput(1, false),
                                             buttonInput(1, false), buttonInput(0, true)});
    ASSERT_EQ(events.size(), 5u);
    for (const int i : {1, 2, 3})
        EXPECT_EQ(std::tuple(events[i].button, events[i].eventNumber, events[i].clicks), std::tuple(1, 1, 3));
    EXPECT_EQ(events[2].action, PointerAction::drag);
    EXPECT_EQ(std::pair(events[2].deltaX, events[2].deltaY), std::pair(11l, 499l));
    EXPECT_EQ(std::tuple(events[4].eventNumber, events[4].clicks), std::tuple(2, 1));
}

TEST_F(InputRules, ScrollFractionsAddUpWithinOneGesture) {
    EXPECT_THAT(apply<ScrollEvent>({scrollBy(0, 1.5), scrollBy(-0.5, 1.5), scrollBy(0, 0.5)}),
                ElementsAre(ScrollEvent{1, 0}, ScrollEvent{2, 0}));
    queue->advance(0.3s);
    EXPECT_THAT(apply<ScrollEvent>({scrollBy(-0.5, 1.5), scrollBy(-5000, 1.5, modifier::shift)}),
                ElementsAre(ScrollEvent{1, 0}, ScrollEvent{1, -2000, event_flag::shift}));
}

TEST_F(InputRules, WithoutPermissionItOnlyLetsGo) {
    apply<KeyEvent>({keyInput(4, true)});
    poster.trusted = false;
    controller.setCapsLockState(true);
    EXPECT_THAT(apply<KeyEvent>({keyInput(5, true), moveTo(0, 0)}), ElementsAre(KeyEvent{0, false}));
}

TEST_F(InputRules, TheNativeMouseTakesRelativeInputUntilItFails) {
    poster.mouseWorks = true;
    EXPECT_FALSE(controller.startCursorTracking());
    cursor.hidden = true;
    EXPECT_TRUE(apply<PointerEvent>({moveBy(0.4, 0), buttonInput(2, true), moveBy(0.4, 0)}).empty());
    EXPECT_THAT(poster.reports,
                ElementsAre(Field(&MouseReport::dx, 0), Field(&MouseReport::action, PointerAction::press),
                            Field(&MouseReport::dx, 1)));
    EXPECT_EQ(controller.counters().nativeRelativeMoves, 2u);
    EXPECT_EQ(controller.counters().nonzeroNativeMoves, 1u);

    poster.mouseWorks = false;
    EXPECT_THAT(apply<PointerEvent>({buttonInput(2, false)}), ElementsAre(Field(&PointerEvent::location, cursor.at)));
    poster.mouseWorks = true;
    EXPECT_THAT(apply<PointerEvent>({moveBy(9999, 0)}), ElementsAre(Field(&PointerEvent::location, Point{1099, 300})));
    EXPECT_EQ(controller.counters().quartzRelativeMoves, 1u);
}

TEST_F(InputRules, TheCursorAcknowledgesOnlyWhatWasDelivered) {
    ASSERT_TRUE(controller.startCursorTracking());
    const auto step = [](std::uint64_t sequence) { return *inputMessage(sequence, moveBy(10, 0)).event; };
    const auto events = apply<PointerEvent>({step(10), step(11), step(12)});
    EXPECT_EQ(events[2].location, (Point{630, 300})) << "each continues from the last target";
    const auto observed = [&] {
        const CursorObservation observation = controller.cursorObservation(cursor.at);
        return std::pair(observation.position.x, observation.acknowledged);
    };

    poster.deliver(12345, {});
    EXPECT_EQ(observed(), std::pair(600.0, 0ul));
    poster.deliver(events[1].tag, {});
    poster.deliver(events[0].tag, {});
    EXPECT_EQ(observed(), std::pair(620.0, 11ul));
    poster.deliver(events[2].tag, {});
    EXPECT_EQ(observed(), std::pair(630.0, 12ul));
    queue->advance(60ms);
    EXPECT_EQ(observed(), std::pair(600.0, 12ul)) << "somebody else has the mouse";

    poster.canTap = false;
    ASSERT_FALSE(controller.startCursorTracking());
    apply<PointerEvent>({step(20)});
    cursor.at.x = 609.4;
    EXPECT_EQ(observed().second, 0u);
    cursor.at.x = 609.6;
    EXPECT_EQ(observed().second, 20u);
}

TEST(NativeRelativeMouse, KeepsItsNumbersInRange) {
    RecordingPoster poster;
    poster.mouseWorks = true;
    const auto mouse = NativeRelativeMouse::open(poster);
    EXPECT_FALSE(mouse->button(3, true, 1, 0));
    mouse->move(3'000'000'000, -3'000'000'000, {}, 0);
    EXPECT_EQ(std::pair(poster.reports.back().dx, poster.reports.back().dy), std::pair(INT32_MAX, INT32_MIN));
    for (int i = 0; i < 32'768; ++i) mouse->button(0, true, 2, 0);
    mouse->button(1, true, 1, 0);
    mouse->button(0, false, 9, 0);
    EXPECT_EQ(poster.reports.back().eventNumber, 1);
    EXPECT_EQ(poster.reports.back().clicks, 2);
}

}  // namespace
}  // namespace wendrel::input

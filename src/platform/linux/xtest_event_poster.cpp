#include "platform/linux/xtest_event_poster.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>

#include "base/signal.h"
#include "base/text.h"
#include "platform/linux/spare_keys.h"
#include "platform/linux/x_pointer.h"
#include "platform/linux/xtest_keyboard.h"

// After our own headers, which its macros would disturb.
#include <X11/extensions/XTest.h>

namespace wendrel::platform {
namespace {

constexpr int scrollPixelsPerClick = 40;
constexpr Seconds spareKeyReturnDelay = 1s;
// Twice the longest text of one event. More than that is a flood, which would keep every other event waiting.
constexpr std::size_t maximumTextBacklog = 8192;

enum WheelButton : unsigned { wheelUp = 4, wheelDown, wheelLeft, wheelRight };

unsigned xButton(int button) {
    return button == 0 ? Button1 : button == 1 ? Button3 : Button2;
}

// The protocol's coordinates have 16 bits.
int xCoordinate(double value) {
    return static_cast<int>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

struct TypedSymbol {
    KeySym symbol;
};

using Step = std::variant<KeyEvent, TypedSymbol, PointerEvent, ScrollEvent, MouseReport>;

// Text can have to wait for a spare key. Everything goes through one backlog, so that nothing overtakes it.
class XTestEventPoster final : public EventPoster {
public:
    XTestEventPoster(QueuePtr queue, std::unique_ptr<XConnection> connection)
        : queue_(std::move(queue)),
          connection_(std::move(connection)),
          display_(connection_->display()),
          held_(display_),
          keyboard_(display_, held_),
          spareKeys_(display_, held_) {}

    ~XTestEventPoster() override {
        std::erase_if(backlog_, [](const Step& step) { return std::holds_alternative<TypedSymbol>(step); });
        drain();
        const Seconds unread = spareKeys_.lastUse() + SpareKeys::readingTime - queue_->now();
        if (unread > 0s) std::this_thread::sleep_for(unread);
        spareKeys_.giveBack();
    }

    bool isTrusted() override { return !connection_->lost(); }
    void requestTrust() override {}  // X has nobody to ask

    void post(const InputEvent& event) override {
        std::visit([this](const auto& one) { enqueue(one); }, event);
        drain();
    }

    std::unique_ptr<MouseDevice> openMouse() override { return std::make_unique<Mouse>(*this); }

    std::unique_ptr<PointerTap> tapPointer(PointerTap::Handler onDelivery) override {
        return std::make_unique<Tap>(delivered_.subscribe(std::move(onDelivery)));
    }

private:
    struct Mouse final : MouseDevice {
        explicit Mouse(XTestEventPoster& owner) : owner(owner) {}
        int post(const MouseReport& report) override {
            owner.enqueue(report);
            return owner.drain();
        }
        XTestEventPoster& owner;
    };

    struct Tap final : PointerTap {
        explicit Tap(Subscription subscription) : subscription(std::move(subscription)) {}
        Subscription subscription;
    };

    void enqueue(const Step& step) { backlog_.push_back(step); }

    void enqueue(const TextEvent& event) {
        const std::u32string codePoints = event.character == "\r\n" ? U"\n" : decodeUtf8(event.character);
        if (backlog_.size() + codePoints.size() > maximumTextBacklog) return;
        for (const char32_t codePoint : codePoints) {
            if (const KeySym symbol = keysymFor(codePoint)) enqueue(TypedSymbol{symbol});
        }
    }

    // Waits for the server, so that whoever asks it about the pointer next hears the truth. Gives the X error or 0.
    int drain() {
        const int error = connection_->trap([this] {
            for (; !backlog_.empty() && !deferIfEarly(backlog_.front()); backlog_.pop_front()) {
                std::visit([this](const auto& step) { perform(step); }, backlog_.front());
            }
            held_.settle();
        });
        connection_->drainEvents([](XEvent&) {});
        return error;
    }

    bool deferIfEarly(const Step& step) {
        const auto* typed = std::get_if<TypedSymbol>(&step);
        if (!typed) return false;
        const Seconds wait = spareKeys_.availableAt(typed->symbol) - queue_->now();
        if (wait <= 0s) return false;
        spareKeyWait_ = queue_->after(wait, [this] { drain(); });
        return true;
    }

    void perform(const KeyEvent& event) { keyboard_.post(event); }

    void perform(TypedSymbol typed) {
        if (const KeyCode code = spareKeys_.take(typed.symbol, queue_->now())) keyboard_.strike(code);
        spareKeyReturn_ = queue_->after(spareKeyReturnDelay, [this] {
            spareKeys_.giveBack();
            drain();
        });
    }

    void perform(const PointerEvent& event) {
        const int x = xCoordinate(event.location.x), y = xCoordinate(event.location.y);
        const bool isMotion = event.action == PointerAction::move || event.action == PointerAction::drag;
        performPointer(event.action, event.button, event.flags, [&] {
            if (isMotion || pointerLocation(*connection_) != Point(x, y)) {
                XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
            }
        });
        // X events carry no tag. But the server has acted on this one by the time that `drain` returns to the queue.
        if (event.tag != 0)
            queue_->post(lifetime_.guard([this, event] { delivered_.send(event.tag, event.location); }));
    }

    void perform(const MouseReport& report) {
        performPointer(report.action, report.button, report.flags, [&] {
            if (report.dx == 0 && report.dy == 0) return;
            XTestFakeRelativeMotionEvent(display_, xCoordinate(report.dx), xCoordinate(report.dy), CurrentTime);
        });
    }

    template <class Move>
    void performPointer(PointerAction action, int button, EventFlags flags, Move move) {
        // Hovering has no release to undo a match, and tapping Shift or Alt at every step would open menus.
        if (action != PointerAction::move) keyboard_.match(flags);
        move();
        if (action == PointerAction::press || action == PointerAction::release) {
            held_.button(xButton(button), action == PointerAction::press);
        }
        if (action == PointerAction::release) keyboard_.restore();
    }

    void perform(const ScrollEvent& event) {
        const int up = takeClicks(verticalPixels_, event.vertical);
        const int left = takeClicks(horizontalPixels_, event.horizontal);
        if (up == 0 && left == 0) return;
        keyboard_.match(event.flags);
        click(up > 0 ? wheelUp : wheelDown, std::abs(up));
        click(left > 0 ? wheelLeft : wheelRight, std::abs(left));
        keyboard_.restore();
    }

    // A change of direction must not first have to use up what the other direction left.
    static int takeClicks(int& gathered, int pixels) {
        if (pixels != 0 && (pixels > 0) != (gathered > 0)) gathered = 0;
        gathered += pixels;
        return std::exchange(gathered, gathered % scrollPixelsPerClick) / scrollPixelsPerClick;
    }

    void click(WheelButton button, int count) {
        for (int i = 0; i < count; ++i) {
            held_.button(button, true);
            held_.button(button, false);
        }
    }

    QueuePtr queue_;
    std::unique_ptr<XConnection> connection_;
    Display* display_;
    HeldInput held_;
    XTestKeyboard keyboard_;
    SpareKeys spareKeys_;
    std::deque<Step> backlog_;
    int verticalPixels_ = 0, horizontalPixels_ = 0;
    Signal<std::uint64_t, Point> delivered_;
    Timer spareKeyWait_, spareKeyReturn_;
    Lifetime lifetime_;
};

// For a desktop that our events would not reach.
class UntrustedEventPoster final : public EventPoster {
public:
    bool isTrusted() override { return false; }
    void requestTrust() override {}
    void post(const InputEvent&) override {}
    std::unique_ptr<MouseDevice> openMouse() override { return nullptr; }
    std::unique_ptr<PointerTap> tapPointer(PointerTap::Handler) override { return nullptr; }
};

}  // namespace

std::unique_ptr<EventPoster> makeXTestEventPoster(QueuePtr queue) {
    auto connection = XConnection::open();
    if (!connection || !connection->hasExtension("XTEST") || connection->isXwayland()) {
        return std::make_unique<UntrustedEventPoster>();
    }
    return std::make_unique<XTestEventPoster>(std::move(queue), std::move(connection));
}

}  // namespace wendrel::platform

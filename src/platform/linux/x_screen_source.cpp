#include "platform/linux/x_screen_source.h"

#include <algorithm>

#include "platform/linux/randr.h"
#include "platform/linux/x_screen_grabber.h"

namespace wendrel::platform {
namespace {

constexpr double assumedRefreshRate = 60;
// Longer than the gap between the frames of a film, shorter than that between keystrokes.
constexpr Seconds stillAfter = 50ms;

// Sleeps until the server reports damage, and then grabs at once unless that would exceed the frame rate.
class XScreenStream {
public:
    XScreenStream(const ScreenStreamConfiguration& configuration, ScreenSource::Handlers handlers)
        : handlers_(std::move(handlers)),
          minimumInterval_(configuration.minimumFrameInterval),
          grabber_(configuration.display),
          converter_(configuration.width, configuration.height, configuration.queueDepth) {
        queue_->post([this] {
            watch_ = queue_->watch(grabber_.descriptor(), Readiness::readable, [this] { serve(); });
            serve();
        });
    }

    ~XScreenStream() {
        queue_->perform([this] { halt(); });
    }

private:
    void serve() {
        try {
            if (!grabber_.poll() || nextTurn_) return;
            if (const Seconds wait = timeUntilTurn(); wait > 0s) return serveAfter(wait);
            deliverChanges();
            // Events that came in with the replies will not make the descriptor readable.
            if (grabber_.poll()) serveAfter(timeUntilTurn());
        } catch (const Error& error) {
            halt();
            handlers_.stopped(error);
        }
    }

    void serveAfter(Seconds wait) {
        nextTurn_ = queue_->after(wait, [this] {
            nextTurn_.reset();
            serve();
        });
    }

    Seconds frameInterval() const {
        return minimumInterval_ > 0s ? minimumInterval_
                                     : Seconds(1 / grabber_.mode().refreshRate.value_or(assumedRefreshRate));
    }

    // A frame may be half an interval early, so that jitter in an animation at our own rate costs it no frames.
    Seconds timeUntilTurn() const {
        if (!converter_.ready()) return frameInterval() / 2;
        return std::max(nextSlot_ - frameInterval() / 2 - queue_->now(), Seconds(0));
    }

    void deliverChanges() {
        const Uptime now = queue_->now();
        const std::vector<PixelArea> changed = grabber_.grab();
        if (changed.empty()) return;

        FrameConverter::Frame frame = converter_.convert(grabber_.image(), changed);
        handlers_.sample({frame.image, now, std::move(frame.dirtyRects)});
        const bool openingFrame = nextSlot_ == never;
        nextSlot_ = std::max(nextSlot_, now) + frameInterval();
        if (openingFrame) return;
        stillFrame_ = queue_->after(stillAfter, [this, image = std::move(frame.image)]() mutable {
            handlers_.sample({std::move(image), queue_->now(), std::vector<Rect>()});
        });
    }

    void halt() {
        watch_.reset();
        nextTurn_.reset();
        stillFrame_.reset();
    }

    ScreenSource::Handlers handlers_;
    Seconds minimumInterval_;
    XScreenGrabber grabber_;
    FrameConverter converter_;
    Uptime nextSlot_ = never;
    QueuePtr queue_ = makeThreadQueue("app.wendrel.screen-stream");
    Watch watch_;
    Timer nextTurn_;
    Timer stillFrame_;
};

class XScreenSource final : public ScreenSource {
public:
    bool isAllowed() override {
        try {
            return XScreenGrabber::connect() != nullptr;
        } catch (const Error&) {
            return false;
        }
    }

    std::vector<DisplayID> shareableDisplays() override {
        std::vector<DisplayID> ids;
        for (const DisplayInfo& display : readDisplays(*XScreenGrabber::connect())) ids.push_back(display.id);
        return ids;
    }

    Handle stream(const ScreenStreamConfiguration& configuration, Handlers handlers) override {
        return Handle([stream = std::make_unique<XScreenStream>(configuration, std::move(handlers))] {});
    }
};

}  // namespace

std::unique_ptr<ScreenSource> makeXScreenSource() {
    return std::make_unique<XScreenSource>();
}

}  // namespace wendrel::platform

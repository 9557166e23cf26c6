#include "platform/linux/x_pasteboard.h"

#include <mutex>

#include "base/queue.h"
#include "base/text.h"
#include "platform/linux/x_selection.h"

namespace wendrel::platform {
namespace {

// Owning and reading have a connection each, so that a read which waits for a silent owner holds up nothing else.
class XPasteboard final : public Pasteboard {
public:
    XPasteboard() {
        auto owning = XConnection::open(), reading = XConnection::open();
        if (!owning || !reading) return;
        reader_.emplace(std::move(reading));
        queue_->perform([&] {
            owner_.emplace(std::move(owning));
            watch_ = queue_->watch(owner_->connection().descriptor(), Readiness::readable, [this] { serve(); });
            serve();
        });
    }

    ~XPasteboard() override {
        queue_->perform([this] { watch_.reset(); });
    }

    std::int64_t changeCount() override {
        return queue_->perform([this] { return owner_ ? owner_->changeCount() : 0; });
    }

    std::optional<std::string> text(std::size_t maximumBytes) override {
        const std::lock_guard lock(readerMutex_);
        auto text = reader_ ? reader_->read(maximumBytes) : std::nullopt;
        if (text && !isValidUtf8(*text)) return std::nullopt;
        return text;
    }

    bool setText(std::string text) override {
        return queue_->perform([&] { return owner_ && owner_->own(std::move(text)); });
    }

private:
    void serve() {
        owner_->handleEvents();
        if (owner_->connection().lost()) watch_.reset();
    }

    QueuePtr queue_ = makeThreadQueue("app.wendrel.pasteboard");
    std::optional<SelectionOwner> owner_;  // on the queue only
    Watch watch_;
    std::mutex readerMutex_;
    std::optional<SelectionReader> reader_;
};

}  // namespace

std::unique_ptr<Pasteboard> makeXPasteboard() {
    return std::make_unique<XPasteboard>();
}

}  // namespace wendrel::platform

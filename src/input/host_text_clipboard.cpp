#include "input/host_text_clipboard.h"

#include <mutex>

#include "base/text.h"
#include "wire/remote_input.h"

namespace wendrel::input {

// One stretch of sharing. A late poll of an earlier stretch finds that one's state, and can do no harm.
class HostTextClipboard::Sharing : public std::enable_shared_from_this<Sharing> {
public:
    Sharing(QueuePtr mainQueue, std::shared_ptr<platform::Pasteboard> board, Handler handler)
        : mainQueue_(std::move(mainQueue)),
          board_(std::move(board)),
          handler_(std::move(handler)),
          lastChange_(board_->changeCount()) {}

    void end() { handler_ = nullptr; }

    // On the poll queue.
    void poll() {
        const std::optional<std::int64_t> change = claimChange();
        if (!change) return;
        std::optional<std::string> text = board_->text(wire::ClipboardText::maximumBytes);
        // Newer content is left to the next poll.
        if (!text || board_->changeCount() != *change) return;

        const std::lock_guard lock(mutex_);
        if (lastChange_ != *change) return;
        known_ = {*change, std::move(*text)};
        mainQueue_->post(weakly(this, [content = *known_](Sharing& self) { self.deliver(content); }));
    }

    bool write(const std::string& text) {
        const std::lock_guard lock(mutex_);
        if (known_ && known_->text == text && known_->change == board_->changeCount()) return true;
        if (!board_->setText(text)) return false;
        lastChange_ = board_->changeCount();
        known_ = {lastChange_, text};
        return true;
    }

private:
    static constexpr std::int64_t readAgain = -1;

    struct Content {
        std::int64_t change;
        std::string text;
    };

    std::optional<std::int64_t> claimChange() {
        const std::lock_guard lock(mutex_);
        const std::int64_t change = board_->changeCount();
        if (std::exchange(lastChange_, change) == change) return std::nullopt;
        return change;
    }

    void deliver(const Content& content) {
        std::unique_lock lock(mutex_);
        if (!handler_ || lastChange_ != content.change) return;
        lock.unlock();
        if (Handler(handler_)(content.text)) return;
        lock.lock();
        if (lastChange_ == content.change) lastChange_ = readAgain;
    }

    const QueuePtr mainQueue_;
    const std::shared_ptr<platform::Pasteboard> board_;
    Handler handler_;  // on the main queue only

    // Held across our own write, so that no poll mistakes it for news. Never held while reading text.
    std::mutex mutex_;
    std::int64_t lastChange_;
    std::optional<Content> known_;
};

HostTextClipboard::HostTextClipboard(QueuePtr mainQueue, std::shared_ptr<platform::Pasteboard> board,
                                     QueuePtr pollQueue)
    : mainQueue_(std::move(mainQueue)), board_(std::move(board)), pollQueue_(std::move(pollQueue)) {}

void HostTextClipboard::start(Handler onChange) {
    stop();
    sharing_ = std::make_shared<Sharing>(mainQueue_, board_, std::move(onChange));
    pollTimer_ = pollQueue_->every(pollInterval, poll());
}

void HostTextClipboard::stop() {
    pollTimer_.reset();
    earlyProbe_.reset();
    lateProbe_.reset();
    if (const auto ended = std::exchange(sharing_, nullptr)) ended->end();
}

void HostTextClipboard::noteCopyShortcut() {
    if (!sharing_) return;
    earlyProbe_ = pollQueue_->after(earlyCopyProbe, poll());
    lateProbe_ = pollQueue_->after(lateCopyProbe, poll());
}

bool HostTextClipboard::preparePaste(const std::string& text) {
    return sharing_ && wire::ClipboardText::valid(text) && isValidUtf8(text) && sharing_->write(text);
}

Work HostTextClipboard::poll() const {
    return weakly(sharing_.get(), &Sharing::poll);
}

}  // namespace wendrel::input

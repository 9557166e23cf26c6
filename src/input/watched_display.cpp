#include "input/watched_display.h"

namespace wendrel::input {

WatchedDisplay::WatchedDisplay(QueuePtr queue, platform::Displays& displays, std::function<void()> changed)
    : displays_(displays),
      changed_(std::move(changed)),
      id_(displays.mainDisplay()),
      observer_(displays.observe(std::move(queue), [this] { invalidate(); })) {}

void WatchedDisplay::choose(platform::DisplayID id) {
    id_ = id;
    invalidate();
}

const platform::DisplayInfo* WatchedDisplay::info() {
    if (!info_) info_ = displays_.find(id_);
    return info_ && info_->bounds.width > 0 && info_->bounds.height > 0 ? &*info_ : nullptr;
}

void WatchedDisplay::invalidate() {
    info_.reset();
    notify(changed_);
}

}  // namespace wendrel::input

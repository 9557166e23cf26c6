#include "platform/linux/randr_displays.h"

#include <mutex>

#include "platform/linux/randr.h"

namespace wendrel::platform {
namespace {

std::unique_ptr<XConnection> connectForDisplayChanges() {
    auto connection = XConnection::open();
    if (connection) selectDisplayChanges(*connection);
    return connection;
}

bool takeEvents(XConnection& connection) {
    bool any = false;
    connection.drainEvents([&](XEvent&) { any = true; });
    return any;
}

struct Observer {
    std::unique_ptr<XConnection> connection = connectForDisplayChanges();
    Watch watch;
};

class RandrDisplays final : public Displays {
public:
    std::vector<DisplayInfo> online() override {
        const std::lock_guard lock(mutex_);
        if (!connection_) return {};
        // After a round trip, every change made before this call has sent its event.
        XSync(connection_->display(), False);
        if (takeEvents(*connection_) || connection_->lost() || !known_) known_ = readDisplays(*connection_);
        return *known_;
    }

    std::optional<std::vector<DisplayMode>> modes(DisplayID display) override {
        const std::lock_guard lock(mutex_);
        return connection_ ? readDisplayModes(*connection_, display) : std::nullopt;
    }

    Handle observe(QueuePtr queue, std::function<void()> changed) override {
        const auto observer = std::make_shared<Observer>();
        if (!observer->connection) return {};
        const auto readEvents = [weak = std::weak_ptr(observer), changed = std::move(changed)] {
            const auto strong = weak.lock();
            if (!strong) return;
            const bool anyEvent = takeEvents(*strong->connection);
            if (strong->connection->lost()) strong->watch.reset();
            if (anyEvent || strong->connection->lost()) changed();
        };
        observer->watch = queue->watch(observer->connection->descriptor(), Readiness::readable, readEvents);
        return Handle([observer] {});
    }

private:
    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_ = connectForDisplayChanges();
    std::optional<std::vector<DisplayInfo>> known_;
};

}  // namespace

std::unique_ptr<Displays> makeRandrDisplays() {
    return std::make_unique<RandrDisplays>();
}

}  // namespace wendrel::platform

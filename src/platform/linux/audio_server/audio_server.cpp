#include "platform/linux/audio_server/audio_server.h"

#include <list>

#include "base/error.h"
#include "platform/linux/audio_server/property_server.h"
#include "platform/linux/audio_server/published_device.h"
#include "platform/linux/local_socket.h"

namespace wendrel::platform {
namespace {

constexpr Seconds retryInterval = 1s;

class AudioServer {
public:
    AudioServer(QueuePtr queue, FileDescriptor instanceLock, const std::vector<Path>& driverFiles)
        : queue_(std::move(queue)), instanceLock_(std::move(instanceLock)) {
        for (const Path& file : driverFiles) {
            const HostedDriver& driver = drivers_.emplace_back(file, [this] { scheduleUpdate(); });
            if (driver.device()) devices_.emplace_back(driver, connection_);
        }
        properties_.emplace([this](const PropertyRequest& request) { return answer(request); });
        connection_.onLost = [this] { scheduleUpdate(); };
        scheduleUpdate();
    }

    ~AudioServer() {
        const std::lock_guard lock(connection_);
        for (PublishedDevice& device : devices_) device.withdraw();
    }

private:
    PropertyReply answer(const PropertyRequest& request) const {
        for (const HostedDriver& driver : drivers_) {
            if (driver.device() && driver.device()->uid == request.uid) return driver.answer(request);
        }
        return {AudioStatus::badObject};
    }

    // From any thread. A burst of events leads to one update.
    void scheduleUpdate() {
        if (!updateScheduled_.exchange(true)) queue_->post(lifetime_.guard([this] { update(); }));
    }

    void update() {
        updateScheduled_ = false;
        const std::lock_guard lock(connection_);
        bool settled = connect();
        for (PublishedDevice& device : devices_) {
            if (!connection_.connected() || !device.update()) settled = false;
        }
        retry_ = settled ? Timer() : queue_->after(retryInterval, [this] { update(); });
    }

    bool connect() {
        if (connection_.connected() && subscribed_) return true;
        subscribed_ = false;
        for (PublishedDevice& device : devices_) device.stop();
        if (!connection_.connect()) return false;

        const auto changed = [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
            static_cast<AudioServer*>(self)->scheduleUpdate();
        };
        pa_context_set_subscribe_callback(connection_.context(), changed, this);
        constexpr auto events = PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT;
        subscribed_ = pulse::subscribe(connection_, static_cast<pa_subscription_mask_t>(events));
        return subscribed_;
    }

    // The drivers, the connection and the property server have threads, which use the members above them.
    const QueuePtr queue_;
    const FileDescriptor instanceLock_;
    Lifetime lifetime_;
    std::atomic<bool> updateScheduled_ = false;
    bool subscribed_ = false;
    Timer retry_;
    std::list<HostedDriver> drivers_;
    PulseConnection connection_{"Wendrel Audio Server"};
    std::list<PublishedDevice> devices_;
    std::optional<PropertyServer> properties_;
};

}  // namespace

std::vector<Path> audioDriverFiles(const Path& programs) {
    const Path modules = programs / "../lib/wendrel";
    return {modules / "WendrelAudio.so", modules / "WendrelMic.so"};
}

Handle startAudioServer(const QueuePtr& queue, const std::vector<Path>& driverFiles) {
    makePrivateFolder(audioServerFolder());
    FileDescriptor lock = lockFile(audioServerFolder() / "lock");
    if (!lock) return {};
    auto server = std::make_unique<AudioServer>(queue, std::move(lock), driverFiles);
    return Handle([server = std::move(server)]() mutable { server.reset(); });
}

}  // namespace wendrel::platform

#include "platform/linux/pulse_audio_system.h"

#include <atomic>
#include <thread>

#include "base/queue.h"
#include "platform/linux/audio_server/property_client.h"
#include "platform/linux/pulse_requests.h"

namespace wendrel::platform {
namespace {

pulse::Side sideOf(DefaultDevice role) {
    return role == DefaultDevice::input ? pulse::Side::sources : pulse::Side::sinks;
}

class PulseAudioSystem final : public AudioSystem {
public:
    ~PulseAudioSystem() override { closing_ = true; }

    std::vector<AudioDevice> devices() override {
        std::vector<AudioDevice> all;
        const bool listed = ask([&] {
            for (const auto side : {pulse::Side::sinks, pulse::Side::sources}) {
                const auto found = pulse::devices(connection_, side);
                if (!found) return false;
                for (const pulse::Device& entry : *found) all.push_back(entry.device);
            }
            return true;
        });
        return listed ? all : std::vector<AudioDevice>();
    }

    std::optional<std::string> defaultDevice(DefaultDevice role) override {
        std::optional<std::string> uid;
        ask([&] { return (uid = pulse::defaultDevice(connection_, sideOf(role))).has_value(); });
        return uid;
    }

    AudioStatus setDefaultDevice(DefaultDevice role, std::string_view uid) override {
        if (!ask([&] { return pulse::setDefaultDevice(connection_, sideOf(role), std::string(uid)); })) {
            return AudioStatus::unspecified;
        }
        // PipeWire acknowledges first and switches a moment later.
        const Uptime limit = systemUptime() + switchPatience;
        while (defaultDevice(role).value_or(std::string(uid)) != uid && systemUptime() < limit) {
            std::this_thread::sleep_for(10ms);
        }
        return AudioStatus::ok;
    }

    std::optional<AudioValue> property(std::string_view uid, AudioSelector selector) override {
        return properties_.exchange({std::string(uid), selector}).value;
    }

    AudioStatus setProperty(std::string_view uid, AudioSelector selector, const AudioValue& value) override {
        return properties_.exchange({std::string(uid), selector, value}).status;
    }

private:
    static constexpr Seconds switchPatience = 500ms;

    // The callers' thread also injects input. So a server that hangs holds it up once, and after that every request
    // fails at once until a background thread finds the server answering again.
    bool ask(const std::function<bool()>& request) {
        if (hung_) return false;
        const Result result = attempt(request);
        if (result == Result::timedOut && !hung_.exchange(true)) recovery_->post([this] { awaitRecovery(); });
        return result == Result::done;
    }

    enum class Result { done, failed, timedOut };

    Result attempt(const std::function<bool()>& request) {
        const std::lock_guard lock(connection_);
        const Uptime start = systemUptime();
        if (connection_.connect() && request()) return Result::done;
        return systemUptime() - start > PulseConnection::patience / 2 ? Result::timedOut : Result::failed;
    }

    void awaitRecovery() {
        const auto probe = [this] { return pulse::defaultDevice(connection_, pulse::Side::sinks).has_value(); };
        while (!closing_ && attempt(probe) == Result::timedOut) {
        }
        hung_ = false;
    }

    PulseConnection connection_{"Wendrel"};
    PropertyClient properties_;
    std::atomic<bool> hung_ = false;
    std::atomic<bool> closing_ = false;
    QueuePtr recovery_ = makeThreadQueue("app.wendrel.sound-recovery");
};

}  // namespace

std::unique_ptr<AudioSystem> makePulseAudioSystem() {
    return std::make_unique<PulseAudioSystem>();
}

}  // namespace wendrel::platform

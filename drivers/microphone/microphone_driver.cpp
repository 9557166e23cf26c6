// WendrelMic: the input device through which applications hear the client's microphone.
#include "microphone/sample_ring.h"
#include "platform/virtual_audio.h"
#include "skeleton/driver.h"

namespace wendrel::drivers {
namespace {

namespace microphone = platform::virtualMicrophone;

class MicrophoneDriver final : public Driver {
public:
    MicrophoneDriver()
        : Driver({.module = "WendrelMic",
                  .name = "Wendrel Microphone",
                  .boxUID = "app.wendrel.microphone.box",
                  .deviceUID = microphone::uid,
                  .modelUID = "app.wendrel.microphone.model",
                  .bundleID = "app.wendrel.microphone",
                  .streamName = "Wendrel Microphone Input",
                  .direction = plugin::Direction::input,
                  .rates = {microphone::sampleRate}}) {
        addDeviceProperties(customTable());
    }

    Status startIO(ObjectID device, ClientID client) override {
        if (device == deviceObject && !session_) return Status::notRunning;
        const Status status = Driver::startIO(device, client);
        if (status == Status::ok && users_++ == 0) ring_.reset();
        return status;
    }

    Status stopIO(ObjectID device, ClientID client) override {
        const Status status = Driver::stopIO(device, client);
        if (status == Status::ok && users_ > 0) --users_;
        return status;
    }

private:
    bool isAlive() const override { return session_; }
    void readInput(double sampleTime, std::span<float> samples) override { ring_.read(sampleTime, samples); }

    PropertyTable customTable() {
        using Info = plugin::CustomPropertyInfo;
        std::vector<Info> custom;
        for (const Selector selector : {microphone::push, microphone::demand, microphone::session}) {
            custom.push_back({selector, Info::Type::anyValue, Info::Type::none});
        }
        return {
            fixed(Selector::customPropertyInfoList, Answer::whole(custom)),
            {microphone::push, [](auto&) { return Answer::reference(Bytes()); },
             [this](auto&, Argument data) { return push(data); }},
            {microphone::demand, [this](auto&) { return Answer::reference(session_ ? users_.load() : 0); }},
            {microphone::session, [this](auto&) { return Answer::reference(session_.load()); },
             [this](auto&, Argument data) { return setSession(data); }},
        };
    }

    Outcome push(Argument data) {
        if (const Status status = data.check<Value*>(); status != Status::ok) return status;
        const auto* samples = std::get_if<Bytes>(data.as<const Value*>());
        if (samples == nullptr) return Status::illegalOperation;
        if (samples->empty() || samples->size() % sizeof(float) != 0 ||
            samples->size() > microphone::maximumPushFrames * sizeof(float)) {
            return Status::badPropertySize;
        }
        if (users_ > 0) ring_.push(*samples);
        return Status::ok;
    }

    Outcome setSession(Argument data) {
        if (const Status status = data.check<Value*>(); status != Status::ok) return status;
        const auto* flag = std::get_if<bool>(data.as<const Value*>());
        if (flag == nullptr) return Status::illegalOperation;
        if (session_.exchange(*flag) == *flag) return Status::ok;
        return {Selector::isAlive};
    }

    std::atomic<bool> session_ = false;
    std::atomic<std::int32_t> users_ = 0;
    SampleRing ring_;
};

}  // namespace

Driver& moduleDriver() {
    static MicrophoneDriver driver;
    return driver;
}

extern "C" [[gnu::visibility("default")]] plugin::DriverRef WendrelMic_Create(const plugin::InterfaceID* type) {
    return driverReference(type);
}

}  // namespace wendrel::drivers

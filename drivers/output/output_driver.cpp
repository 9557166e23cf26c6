// WendrelAudio: the output device that discards what it is given, so that sound plays on the client alone.
#include <algorithm>

#include "platform/virtual_audio.h"
#include "skeleton/driver.h"

namespace wendrel::drivers {
namespace {

class OutputDriver final : public Driver {
public:
    OutputDriver()
        : Driver({.module = "WendrelAudio",
                  .name = "Wendrel Audio",
                  .boxUID = "app.wendrel.audio.box",
                  .deviceUID = platform::virtualOutput::uid,
                  .modelUID = "app.wendrel.audio.model",
                  .bundleID = "app.wendrel.audio",
                  .streamName = "Wendrel Audio Output",
                  .direction = plugin::Direction::output,
                  .rates = {44'100, 48'000}}) {}

private:
    bool isAlive() const override { return true; }
    void readInput(double, std::span<float> samples) override { std::ranges::fill(samples, 0.0f); }
};

}  // namespace

Driver& moduleDriver() {
    static OutputDriver driver;
    return driver;
}

extern "C" [[gnu::visibility("default")]] plugin::DriverRef WendrelAudio_Create(const plugin::InterfaceID* type) {
    return driverReference(type);
}

}  // namespace wendrel::drivers

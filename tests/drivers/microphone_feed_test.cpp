#include "audio/microphone_packets.h"
#include "audio/microphone_receive_worker.h"
#include "drivers/loaded_driver.h"
#include "platform/virtual_audio.h"
#include "support/manual_queue.h"

namespace wendrel::test {
namespace {

// From the packets to the driver's reader, on a clock that nothing can disturb.
TEST(MicrophoneFeed, ALossAndAReorderingCostLittleSilence) {
    namespace custom = platform::virtualMicrophone;
    RecordingHost host;
    const LoadedDriver driver("WendrelMic", host);
    driver.setValue(deviceID, custom::session, true);
    driver.start();
    const auto queue = std::make_shared<ManualQueue>();
    audio::MicrophoneReceiveWorker worker(queue);
    worker.activate(
        [&](ByteView samples) { return driver.setValue(deviceID, custom::push, toBytes(samples)) == Status::ok; }, {});

    const auto packets = microphonePackets(50);
    Samples heard;
    for (std::size_t millisecond = 0; millisecond < 1100; millisecond += 5) {
        for (const auto& packet : arrivalsAt(millisecond, packets)) worker.receive(packet);
        queue->advance(5ms);
        std::ranges::copy(driver.read(heard.size(), 240), std::back_inserter(heard));
    }
    EXPECT_NEAR(pitch(heard), 440, 1);
    EXPECT_GT(audibleTime(heard), 970ms);
    EXPECT_LE(gapTime(heard), 60ms);
}

}  // namespace
}  // namespace wendrel::test

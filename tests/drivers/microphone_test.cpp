#include <cmath>
#include <thread>

#include <dlfcn.h>

#include "drivers/loaded_driver.h"
#include "platform/virtual_audio.h"

// The module's locks and allocations pass through here on their way to the real functions.
namespace {

thread_local int locks = 0, allocations = 0;

}  // namespace

extern "C" [[gnu::visibility("default")]] int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    static const auto real = reinterpret_cast<decltype(&pthread_mutex_lock)>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    ++locks;
    return real(mutex);
}

[[gnu::visibility("default")]] void* operator new(std::size_t size) {
    static const auto real = reinterpret_cast<void* (*)(std::size_t)>(dlsym(RTLD_NEXT, "_Znwm"));
    ++allocations;
    return real(size);
}

namespace wendrel::test {
namespace {

namespace custom = platform::virtualMicrophone;
using testing::Each;
using testing::ElementsAre;

struct MicrophoneDriver : testing::Test {
    RecordingHost host;
    LoadedDriver driver{"WendrelMic", host};

    Status setSession(bool on) { return driver.setValue(deviceID, custom::session, on); }
    Value demand() { return driver.value(deviceID, {custom::demand}).value.value(); }
    void record() {
        setSession(true);
        ASSERT_EQ(driver.start(), Status::ok);
    }
    Status push(const Samples& samples) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
        return driver.setValue(deviceID, custom::push, Bytes(bytes, bytes + samples.size() * sizeof(float)));
    }
};

TEST_F(MicrophoneDriver, RunsAndReportsDemandOnlyDuringASession) {
    EXPECT_EQ(driver.start(), Status::notRunning);
    EXPECT_EQ(driver.number(deviceID, {Selector::isAlive}), 0u);
    record();
    record();
    EXPECT_THAT(host.changes(), ElementsAre(RecordingHost::Change{deviceID, Selector::isAlive}));
    EXPECT_EQ(demand(), Value(2));
    driver.stop();
    EXPECT_EQ(demand(), Value(1));
    setSession(false);
    EXPECT_EQ(demand(), Value(0));
    EXPECT_EQ(driver.number(deviceID, {Selector::isRunning}), 1u);
}

TEST_F(MicrophoneDriver, RefusesMalformedPropertyRequests) {
    record();
    for (const std::size_t size : {0, 6, 16'388}) {
        EXPECT_EQ(driver.setValue(deviceID, custom::push, Bytes(size, 0x3f)), Status::badPropertySize) << size;
    }
    EXPECT_EQ(driver.setValue(deviceID, custom::push, true), Status::illegalOperation);
    EXPECT_EQ(driver.set(deviceID, {custom::push}, nullptr), Status::illegalOperation);
    EXPECT_EQ(driver.set(deviceID, {custom::session}, 0), Status::badPropertySize);
    EXPECT_EQ(driver.setValue(deviceID, custom::session, 0), Status::illegalOperation);
    EXPECT_EQ(driver.setValue(deviceID, custom::demand, 7), Status::unknownProperty);
    EXPECT_EQ(demand(), Value(1));
    EXPECT_THAT(driver.read(0, 16'384), Each(0));
}

TEST_F(MicrophoneDriver, PlacesPushesTwentyMillisecondsAheadOfTheReader) {
    record();
    driver.read(0, 512);
    push({0.25f, 1.5f, -3});
    push({NAN, INFINITY, 0.5f});
    EXPECT_THAT(driver.read(512, 960), Each(0));
    EXPECT_THAT(driver.read(1472, 7), ElementsAre(0.25f, 1, -1, 0, 0, 0.5f, 0));

    push(Samples(4096, 0.1f));  // fell behind: starts again at 1479 + 960
    push({0.2f});               // too far ahead: starts again at the same place
    EXPECT_THAT(driver.read(2438, 3), ElementsAre(0, 0.2f, 0.1f));

    for (const double time : {-1.0, 1e30, std::nan("")}) EXPECT_THAT(driver.read(time, 4096), Each(0)) << time;
    EXPECT_THAT(driver.read(0, 16'385), Each(0));
    EXPECT_THAT(driver.read(2439 + 16'384, 1), Each(0)) << "the same slot, one lap later";

    driver.stop();
    EXPECT_EQ(push({0.3f}), Status::ok);
    driver.start();
    EXPECT_THAT(driver.read(0, 16'384), Each(0)) << "the next recording hears nothing of the last";
}

TEST_F(MicrophoneDriver, ReadsWithoutALockOrAnAllocation) {
    record();
    const Value samples = Bytes(400, 0x3e);
    locks = allocations = 0;
    driver.setValue(deviceID, custom::push, samples);
    demand();
    ASSERT_GT(locks, 0) << "the counters see into the module";
    ASSERT_GT(allocations, 0);

    Samples stereo(4096);
    locks = allocations = 0;
    driver.readInto(0, stereo);
    EXPECT_EQ(locks + allocations, 0);
    EXPECT_GT(stereo[2 * 960], 0);
}

// With the thread sanitizer, this also shows that the clock's state has one lock.
TEST_F(MicrophoneDriver, GivesWholeSamplesOrSilenceWhileItIsWrittenAndRestarted) {
    record();
    const std::jthread writer([this](const std::stop_token& stop) {
        for (int round = 1; !stop.stop_requested(); ++round) {
            push(Samples(960, 0.5f));
            if (round % 16 != 0) continue;
            driver.call(&DriverTable::performDeviceConfigurationChange, deviceID, 48'000, nullptr);
            driver.stop();
            driver.start();
        }
    });

    int heard = 0;
    const Uptime limit = systemUptime() + 20s;
    for (double time = 0; heard < 300 && systemUptime() < limit; time += 480) {
        double zero = 0;
        std::uint64_t hostTime = 0, seed = 0;
        driver.call(&DriverTable::getZeroTimeStamp, deviceID, 0, &zero, &hostTime, &seed);
        const Samples samples = driver.read(time, 480);
        ASSERT_TRUE(std::ranges::all_of(samples, [](float sample) { return sample == 0 || sample == 0.5f; }));
        heard += samples.back() != 0;
    }
    EXPECT_GT(heard, 0);
}

}  // namespace
}  // namespace wendrel::test

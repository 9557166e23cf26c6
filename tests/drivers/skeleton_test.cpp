#include <dlfcn.h>

#include "drivers/loaded_driver.h"
#include "support/waiting.h"

namespace wendrel::test {
namespace {

using namespace std::string_literals;
using enum platform::AudioSelector;
using plugin::Address;
using plugin::Scope;
using testing::ElementsAre;
using testing::IsEmpty;
using Change = RecordingHost::Change;

struct Skeleton : testing::Test {
    RecordingHost host;
    std::optional<LoadedDriver> output{std::in_place, "WendrelAudio", host};
    LoadedDriver microphone{"WendrelMic", host};

    // The status, and how many bytes were answered.
    static std::pair<Status, std::uint32_t> get(const LoadedDriver& driver, ObjectID object, Address address,
                                                std::uint32_t room) {
        Bytes data(room + 1);
        std::uint32_t size = 0;
        const Status status =
            driver.call(&DriverTable::getPropertyData, object, &address, 0, nullptr, room, &size, data.data());
        return {status, size};
    }
};

TEST_F(Skeleton, HandsOutItsTableOnlyForTheRightTypeAndCountsReferences) {
    void* library = dlopen(moduleFile("WendrelMic").c_str(), RTLD_NOW | RTLD_NOLOAD);
    const auto create = reinterpret_cast<plugin::Factory>(dlsym(library, "WendrelMic_Create"));
    dlclose(library);
    EXPECT_EQ(create(&plugin::driverInterface), nullptr);
    const DriverTable* table = *create(&plugin::pluginType);

    const Address anyName{name};
    EXPECT_EQ(table->startIO(&table, deviceID, 0), Status::badObject) << "not the driver's own reference";
    EXPECT_EQ(table->addDeviceClient(&table, deviceID, 0), Status::badObject);
    EXPECT_FALSE(table->hasProperty(&table, deviceID, &anyName));
    EXPECT_EQ(microphone.call(&DriverTable::startIO, boxID, 0), Status::badObject);
    EXPECT_EQ(microphone.call(&DriverTable::destroyDevice, deviceID), Status::unsupportedOperation);

    plugin::DriverRef out = nullptr;
    EXPECT_EQ(microphone.call(&DriverTable::queryInterface, plugin::pluginType, &out), Status::noInterface);
    EXPECT_EQ(microphone.call(&DriverTable::addRef), 2u);
    for (const unsigned left : {1, 0, 0}) EXPECT_EQ(microphone.call(&DriverTable::release), left);
}

TEST_F(Skeleton, EachModuleHasItsOwnIdentityAndDirection) {
    EXPECT_EQ(microphone.value(deviceID, {deviceUID}).value, Value("app.wendrel.microphone.input"s));
    EXPECT_EQ(output->value(deviceID, {deviceUID}).value, Value("app.wendrel.audio.output"s));
    EXPECT_THAT(microphone.list<ObjectID>(deviceID, {streams, Scope::input}), ElementsAre(inputStreamID));
    EXPECT_THAT(output->list<ObjectID>(deviceID, {streams}), ElementsAre(outputStreamID));
    EXPECT_THAT(output->list<ObjectID>(deviceID, {streams, Scope::input}), IsEmpty());
    EXPECT_EQ(output->number(deviceID, {canBeDefaultDevice, Scope::output}), 1u);
    EXPECT_EQ(output->number(deviceID, {canBeDefaultDevice, Scope::input}), 0u);
    EXPECT_EQ(output->value(deviceID, {elementName, Scope::global, 9}).value, Value("unknown"s));

    for (const Address hidden : {Address{icon}, Address{latency}, Address{elementName, Scope::global, 3}}) {
        EXPECT_FALSE(output->call(&DriverTable::hasProperty, deviceID, &hidden));
    }
    EXPECT_TRUE(exists(std::get<Path>(microphone.value(deviceID, {icon}).value.value())));

    for (const auto& [uid, object] : {std::pair{"app.wendrel.audio.output", deviceID}, {"another", 0}}) {
        const Value text = std::string(uid);
        const Value* qualifier = &text;
        const Address address{translateUIDToDevice};
        std::uint32_t size = 0, found = 99;
        output->call(&DriverTable::getPropertyData, pluginID, &address, 8, &qualifier, 4, &size, &found);
        EXPECT_EQ(found, object);
    }
}

TEST_F(Skeleton, NeverWritesPastTheCallersRoom) {
    const struct {
        const char* why;
        const LoadedDriver& driver;
        ObjectID object;
        Selector selector;
        std::uint32_t room;
        std::pair<Status, std::uint32_t> expected;
    } cases[] = {
        {"a number", *output, deviceID, objectClass, 3, {Status::badPropertySize, 0}},
        {"a reference", *output, deviceID, name, 7, {Status::badPropertySize, 0}},
        {"a list that may be cut", *output, pluginID, ownedObjects, 7, {Status::ok, 4}},
        {"one of two rates", *output, deviceID, availableNominalSampleRates, 16, {Status::ok, 16}},
        {"none of two rates", *output, deviceID, availableNominalSampleRates, 8, {Status::ok, 0}},
        {"both formats", *output, outputStreamID, availableVirtualFormats, 200, {Status::ok, 112}},
        {"the only rate", microphone, deviceID, availableNominalSampleRates, 8, {Status::badPropertySize, 0}},
        {"the layout", microphone, deviceID, preferredChannelLayout, 60, {Status::ok, 52}},
        {"all custom properties", microphone, deviceID, customPropertyInfoList, 35, {Status::badPropertySize, 0}},
        {"no custom properties", *output, deviceID, customPropertyInfoList, 36, {Status::unknownProperty, 0}},
        {"no qualifier", *output, pluginID, translateUIDToBox, 4, {Status::badPropertySize, 0}},
        {"the other driver's stream", *output, inputStreamID, owner, 4, {Status::badObject, 0}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(get(row.driver, row.object, {row.selector}, row.room), row.expected) << row.why;

    std::uint32_t size = 0;
    const Address rate{nominalSampleRate};
    EXPECT_EQ(output->call(&DriverTable::getPropertyDataSize, deviceID, nullptr, &size), Status::illegalOperation);
    EXPECT_EQ(output->call(&DriverTable::setPropertyData, deviceID, &rate, 0, nullptr, 8, nullptr),
              Status::illegalOperation);
}

TEST_F(Skeleton, RemembersThatTheBoxIsNotAcquiredButNotItsName) {
    EXPECT_EQ(output->set(boxID, {acquired}, 1u), Status::ok);
    EXPECT_THAT(host.storage, IsEmpty());

    EXPECT_EQ(output->setValue(boxID, name, "Mine"s), Status::ok);
    EXPECT_EQ(output->value(boxID, {name}).value, Value("Mine"s));
    EXPECT_EQ(output->set(boxID, {acquired}, 0u), Status::ok);
    EXPECT_EQ(output->set(boxID, {identify}, 1u), Status::ok);
    ASSERT_TRUE(waitUntil([&] { return host.changes().size() == 5; }));
    EXPECT_THAT(host.changes(),
                testing::UnorderedElementsAre(Change{boxID, name}, Change{boxID, acquired}, Change{boxID, deviceList},
                                              Change{pluginID, deviceList}, Change{boxID, identify}));

    output.emplace("WendrelAudio", host);
    EXPECT_EQ(output->value(boxID, {name}).value, Value("Wendrel Audio"s));
    EXPECT_THAT(output->list<ObjectID>(pluginID, {ownedObjects}), ElementsAre(boxID));
    EXPECT_THAT(output->list<ObjectID>(boxID, {deviceList}), IsEmpty());

    host.storage["box acquired"] = 5;
    output.emplace("WendrelAudio", host);
    EXPECT_THAT(output->list<ObjectID>(pluginID, {deviceList}), ElementsAre(deviceID));
}

TEST_F(Skeleton, ChangesItsRateOnlyThroughTheServer) {
    const auto format = [&] { return output->list<plugin::StreamFormat>(outputStreamID, {physicalFormat}).at(0); };
    auto wrong = format();
    wrong.sampleRate = 96'000;
    EXPECT_EQ(output->set(outputStreamID, {virtualFormat}, wrong), Status::illegalOperation);
    wrong.channels = 1;
    EXPECT_EQ(output->set(outputStreamID, {virtualFormat}, wrong), Status::unsupportedFormat);
    EXPECT_EQ(microphone.set(inputStreamID, {virtualFormat}, wrong), Status::illegalOperation);
    EXPECT_EQ(output->set(deviceID, {nominalSampleRate}, 48'000.0f), Status::badPropertySize);
    EXPECT_EQ(microphone.set(deviceID, {nominalSampleRate}, 48'000.0f), Status::illegalOperation);
    EXPECT_EQ(microphone.set(deviceID, {nominalSampleRate}, 44'100.0), Status::illegalOperation);
    EXPECT_THAT(host.changes(), IsEmpty());

    EXPECT_EQ(output->set(deviceID, {nominalSampleRate}, 48'000.0), Status::ok);
    EXPECT_THAT(host.changes(), ElementsAre(Change{deviceID, nominalSampleRate}));
    ASSERT_TRUE(waitUntil([&] { return host.requestedRate == 48'000; }));
    EXPECT_EQ(format().sampleRate, 44'100);
    EXPECT_EQ(output->call(&DriverTable::performDeviceConfigurationChange, deviceID, 48'000, nullptr), Status::ok);
    EXPECT_EQ(format().sampleRate, 48'000);
}

TEST_F(Skeleton, ItsClockCatchesUpOnePeriodAtATimeAndRestartsWithTheFirstStart) {
    constexpr double periodTicks = 16'384 / 44'100.0 * 1e9;
    double sampleTime = 0;
    std::uint64_t hostTime = 0, seed = 0;
    const auto stamp = [&] {
        output->call(&DriverTable::getZeroTimeStamp, deviceID, 0, &sampleTime, &hostTime, &seed);
    };

    EXPECT_EQ(output->stop(), Status::illegalOperation);
    output->start();
    const std::uint64_t started = plugin::hostTime();
    waitUntil([&] { return plugin::hostTime() > started + 2 * periodTicks; });
    stamp();
    EXPECT_EQ(sampleTime, 16'384);
    const std::uint64_t first = hostTime;
    output->start();
    stamp();
    EXPECT_EQ(sampleTime, 32'768);
    EXPECT_NEAR(hostTime - first, periodTicks, 2);

    output->stop();
    EXPECT_EQ(output->number(deviceID, {isRunning}), 1u);
    output->stop();
    output->start();
    stamp();
    EXPECT_LE(sampleTime, 16'384);
}

}  // namespace
}  // namespace wendrel::test

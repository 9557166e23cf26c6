// The rules of switching and restoring, against an audio system that fails on request.
#include <gmock/gmock.h>

#include "audio/microphone_packets.h"
#include "audio/route_restore.h"
#include "audio/session_audio_route.h"
#include "audio/session_microphone.h"
#include "support/manual_queue.h"
#include "support/temporary_folder.h"

namespace wendrel::audio {
namespace {

using namespace test;
using enum DefaultDevice;
using platform::AudioDevice;
using platform::AudioSelector;
using platform::AudioStatus;
using platform::AudioValue;
using testing::ElementsAre;
using Kind = AudioDevice::Kind;
using Entries = RouteLease::Entries;
namespace custom = platform::virtualMicrophone;

const std::string virtualOutput(SessionAudioRoute::deviceUID), virtualInput(SessionMicrophone::uid);

// Keeps devices, defaults and driver properties in memory, open for tests to change directly as a
// user or the driver would. Each switch below simulates one way in which the system can fail.
struct FakeAudioSystem final : platform::AudioSystem {
    // The order matters: "hdmi" and "webcam" come before the devices marked true, so a test can
    // tell a fallback to the first in the list from one to the marked device.
    std::vector<AudioDevice> present = {
        {virtualOutput, Kind::output}, {"hdmi", Kind::output},          {"speaker", Kind::output, true},
        {"headphones", Kind::output},  {"loop", Kind::loopback},        {virtualInput, Kind::input},
        {"webcam", Kind::input},       {"built-in", Kind::input, true}, {"headset", Kind::input},
    };
    // Each role starts on a different device, so a mix-up between roles shows when they are put
    // back.
    std::map<DefaultDevice, std::string> chosen = {{output, "headphones"}, {systemOutput, "hdmi"}, {input, "headset"}};
    std::map<AudioSelector, AudioValue> properties = {{custom::session, false}, {custom::demand, 0}};
    bool answersQueries = true, driverAnswers = true;
    std::string ignoresSwitchTo;

    void unplug(const std::string& uid) {
        std::erase_if(present, [&](const AudioDevice& device) { return device.uid == uid; });
    }

    std::vector<AudioDevice> devices() override { return present; }
    std::optional<std::string> defaultDevice(DefaultDevice role) override {
        return answersQueries ? std::optional(chosen[role]) : std::nullopt;
    }
    // Reports ok even when the switch is ignored, so a caller learns the truth only by asking for
    // the default device again.
    AudioStatus setDefaultDevice(DefaultDevice role, std::string_view uid) override {
        if (uid != ignoresSwitchTo) chosen[role] = uid;
        return AudioStatus::ok;
    }
    std::optional<AudioValue> property(std::string_view, AudioSelector selector) override {
        return driverAnswers ? std::optional(properties[selector]) : std::nullopt;
    }
    // While the driver is silent the old value stays, and a later read finds it unchanged once the
    // driver answers again.
    AudioStatus setProperty(std::string_view, AudioSelector selector, const AudioValue& value) override {
        if (driverAnswers) properties[selector] = value;
        return driverAnswers ? AudioStatus::ok : AudioStatus::notRunning;
    }
};

// Members are built from top to bottom: the route and the microphone take the system and the
// defaults declared above them. Tests inspect the stored lease through the same defaults.
struct Routing : testing::Test {
    TemporaryFolder folder;
    platform::UserDefaults defaults{folder / "defaults.json"};
    FakeAudioSystem system;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    SessionAudioRoute route{system, defaults, {std::nullopt, ""}};
    SessionMicrophone microphone = makeMicrophone();

    // The tool path names a file that does not exist, yet the microphone still starts; the route
    // refuses to begin in the same situation.
    SessionMicrophone makeMicrophone() { return {queue, system, defaults, {folder / "no tool", ""}, queue}; }
    auto outputs() { return std::vector{system.chosen[output], system.chosen[systemOutput]}; }
    bool routeLeased() { return defaults.contains(SessionAudioRoute::leaseKey); }
    bool microphoneLeased() { return defaults.contains(SessionMicrophone::leaseKey); }
    bool sessionFlag() { return std::get<bool>(system.properties[custom::session]); }

    // Turns a thrown Error into its domain and code, such as "WendrelAudio 3", or "none" if
    // nothing was thrown.
    static std::string failureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const Error& error) {
            return error.domain() + " " + std::to_string(error.code());
        }
        return "none";
    }
};

TEST_F(Routing, PutsEachOutputBackUnlessTheUserChoseAnother) {
    route.begin();
    const auto lease = defaults.get<Entries>(SessionAudioRoute::leaseKey);
    // Beginning again takes the output back to the virtual device but must not rewrite the lease,
    // or "speaker" would replace "headphones" as the device to return to. Recovery leaves a route
    // alone that is still in use.
    system.chosen[output] = "speaker";
    route.begin();
    route.recoverAbandonedRoute();
    EXPECT_THAT(outputs(), ElementsAre(virtualOutput, virtualOutput));
    EXPECT_EQ(defaults.get<Entries>(SessionAudioRoute::leaseKey), lease);

    // The output no longer points at the virtual device, so restoring respects that choice and
    // moves only the system output back.
    system.chosen[output] = "speaker";
    EXPECT_TRUE(route.restore(false));
    EXPECT_THAT(outputs(), ElementsAre("speaker", "hdmi"));
    EXPECT_FALSE(routeLeased());
}

TEST_F(Routing, KeepsTheLeaseUntilTheOutputIsKnownToBeBack) {
    route.begin();
    system.answersQueries = false;
    // Without an answer about the current default nobody can tell whether the switch worked, so
    // the lease has to stay for another try.
    EXPECT_FALSE(route.restore(true));
    system.answersQueries = true;

    EXPECT_TRUE(route.previousDevicesAvailable());
    system.unplug("headphones");
    EXPECT_FALSE(route.previousDevicesAvailable());
    // The two roles are restored independently: "hdmi" is back, while the output waits for the
    // missing headphones and keeps the lease alive.
    EXPECT_FALSE(route.restore(false));
    EXPECT_THAT(outputs(), ElementsAre(virtualOutput, "hdmi"));
    ASSERT_TRUE(routeLeased());

    // A new object on the same defaults stands for the next launch. It does not wait for the
    // headphones but falls back to "speaker", the marked device, and can then drop the lease.
    SessionAudioRoute(system, defaults, {std::nullopt, ""}).recoverAbandonedRoute();
    EXPECT_THAT(outputs(), ElementsAre("speaker", "hdmi"));
    EXPECT_FALSE(routeLeased());
}

TEST_F(Routing, LeavesNothingBehindWhenTheRouteCannotBegin) {
    // Compares the outputs with those just before the attempt, so a half-made switch that is not
    // undone fails the test.
    const auto expectRefusal = [&](SessionAudioRoute& of, const std::string& failure) {
        const auto before = outputs();
        EXPECT_EQ(failureOf([&] { of.begin(); }), failure);
        EXPECT_EQ(outputs(), before) << failure;
        EXPECT_FALSE(routeLeased()) << failure;
    };
    SessionAudioRoute toolMissing(system, defaults, {folder / "no tool", ""});
    expectRefusal(toolMissing, "POSIX " + std::to_string(ENOENT));
    // Nothing can be created below /dev/null, so the lease cannot be written, and the route must
    // not switch without one.
    platform::UserDefaults unwritable("/dev/null/defaults.json");
    SessionAudioRoute leaseImpossible(system, unwritable, {std::nullopt, ""});
    expectRefusal(leaseImpossible, "POSIX " + std::to_string(EIO));

    // The faults add up from here on, and each new one changes the code. This also fixes the order
    // of the checks: a missing virtual device (1) comes before an unanswered query (2), no real
    // output to return to (3) and a switch without effect (0).
    system.ignoresSwitchTo = virtualOutput;
    expectRefusal(route, "WendrelAudio 0");
    system.chosen[systemOutput] = virtualOutput;
    // The loopback device is still present, but it does not count as an output to return to.
    for (const char* uid : {"hdmi", "speaker", "headphones"}) system.unplug(uid);
    expectRefusal(route, "WendrelAudio 3");
    system.answersQueries = false;
    expectRefusal(route, "WendrelAudio 2");
    system.unplug(virtualOutput);
    expectRefusal(route, "WendrelAudio 1");
}

TEST_F(Routing, TheMicrophoneKeepsItsLeaseWhenTheInputCannotBePutBack) {
    microphone.start();
    // Stopping fails to bring the headset back, so its name must stay in the lease, although the
    // session flag is cleared all the same.
    system.ignoresSwitchTo = "headset";
    microphone.stop();
    EXPECT_TRUE(microphoneLeased());
    EXPECT_FALSE(sessionFlag());

    system.ignoresSwitchTo.clear();
    // The default is still the virtual input here. The second start must keep the "headset" of the
    // old lease, since saving the current device would lose it for good.
    microphone.start();
    microphone.stop();
    EXPECT_EQ(system.chosen[input], "headset") << "the second session still knew it";
    EXPECT_FALSE(microphoneLeased());

    system.driverAnswers = false;
    EXPECT_EQ(failureOf([&] { microphone.start(); }), "Microphone 2");
    EXPECT_FALSE(microphoneLeased());
    system.driverAnswers = true;

    // With the virtual input as the only one left there is nothing to put back, so stopping drops
    // the lease instead of keeping it forever.
    for (const char* uid : {"webcam", "built-in", "headset"}) system.unplug(uid);
    system.chosen[input] = virtualInput;
    microphone.start();
    microphone.stop();
    EXPECT_FALSE(microphoneLeased()) << "there never was another input";
}

TEST_F(Routing, TheMicrophoneRecoversAnAbandonedLease) {
    // No device is called "none", so recovery takes the first real input in the list, "webcam".
    // The restore tools choose the marked "built-in" in that case.
    defaults.set(SessionMicrophone::leaseKey, Entries{{"owner", "earlier"}, {"input", "none"}});
    system.chosen[input] = virtualInput;
    system.properties[custom::session] = true;
    // Constructing a microphone is enough to recover; no session is started, and the object is
    // discarded at once.
    makeMicrophone();
    EXPECT_EQ(system.chosen[input], "webcam");
    EXPECT_FALSE(sessionFlag());
    EXPECT_FALSE(microphoneLeased());
}

TEST_F(Routing, TheMicrophoneFollowsDemandAndReportsAFailedFeedOnce) {
    std::vector<bool> demands;
    std::vector<std::string> errors;
    microphone.onDemand = [&](bool on) { demands.push_back(on); };
    microphone.onError = [&](std::string text) { errors.push_back(text); };
    // True if this packet reached the driver: erasing the pushed value also resets the check for
    // the next call.
    const auto receive = [&] {
        microphone.receive(rawPacket(10));
        queue->settle();
        return system.properties.erase(custom::push) > 0;
    };

    microphone.start();
    EXPECT_FALSE(receive());
    // The driver's demand is noticed only as the queue's time advances, and until then samples are
    // not pushed.
    system.properties[custom::demand] = 2;
    queue->advance(400ms);
    EXPECT_TRUE(receive());

    // Both packets meet a silent driver, but only one error is reported. Demand counts as ended
    // until the driver answers again, which gives the second pair of true and false below; the
    // last false comes from stopping.
    system.driverAnswers = false;
    receive();
    receive();
    EXPECT_EQ(errors.size(), 1u);
    queue->advance(150ms);
    system.driverAnswers = true;
    queue->advance(150ms);
    EXPECT_TRUE(receive());
    microphone.stop();
    EXPECT_FALSE(receive());
    EXPECT_THAT(demands, ElementsAre(true, false, true, false));
}

// Five tries have four pauses between them, and each row runs two tools, so the sleeps are counted
// twice. Only after the last try does a tool settle for the marked device. A virtual device named
// as the previous one is treated like a missing one, since going back to it would restore nothing.
TEST(RestoreTools, TryFiveTimesAndOnlyUnderTheirOwnLease) {
    const struct {
        const char* why;
        std::string owner;
        std::string output, input;  // as on the command line
        std::string outputAfter, inputAfter;
        int sleeps;
    } cases[] = {
        {"both are there", "ours", "headphones", "headset", "headphones", "headset", 0},
        {"both are gone", "ours", "gone", "none", "speaker", "built-in", 4},
        {"the virtual devices are named", "ours", virtualOutput, virtualInput, "speaker", "built-in", 4},
        {"another owner", "theirs", "headphones", "headset", virtualOutput, virtualInput, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        const TemporaryFolder folder;
        platform::UserDefaults defaults(folder / "defaults.json");
        for (const char* key : {SessionAudioRoute::leaseKey, SessionMicrophone::leaseKey}) {
            defaults.set(key, Entries{{"owner", row.owner}});
        }
        FakeAudioSystem system;
        system.chosen = {{output, virtualOutput}, {systemOutput, virtualOutput}, {input, virtualInput}};
        system.properties[custom::session] = true;
        int sleeps = 0;
        // Counts the pauses instead of waiting.
        const auto sleep = [&](Seconds) { ++sleeps; };

        EXPECT_EQ(restoreOutput({{2, row.output, "hdmi", "", "ours"}, system, defaults, sleep}), 0);
        // A tool whose owner does not match the lease also returns 0: there is nothing for it to
        // do, and it leaves the devices and the session flag as they are.
        EXPECT_EQ(restoreMicrophone({{2, row.input, row.input, "", "ours"}, system, defaults, sleep}), 0);
        EXPECT_EQ(system.chosen[output], row.outputAfter);
        EXPECT_EQ(system.chosen[systemOutput], row.owner == "ours" ? "hdmi" : virtualOutput);
        EXPECT_EQ(system.chosen[input], row.inputAfter);
        EXPECT_EQ(system.properties[custom::session], AudioValue(row.owner != "ours"));
        EXPECT_EQ(sleeps, 2 * row.sleeps);
    }
}

TEST_F(Routing, TheToolsGiveUpOrGiveWayToANewerRun) {
    route.begin();
    microphone.start();
    // Reads the owner from the current lease, so a lease must exist and the tool starts out
    // entitled to act. The devices it names are missing, which forces it to pause and try again.
    const auto tool = [&](const char* key, std::function<void(Seconds)> sleep) {
        return RouteRestore{
            {2, "gone", "gone", "", *RouteLease(defaults, key).entry("owner")}, system, defaults, sleep};
    };

    // Takes the lease during the pause, as a newly started session would. The tool must check the
    // owner again after sleeping, or it would pull the input away from that session.
    const auto newerRun = [&](Seconds) { RouteLease(defaults, SessionMicrophone::leaseKey).take({}); };
    EXPECT_EQ(restoreMicrophone(tool(SessionMicrophone::leaseKey, newerRun)), 0);
    EXPECT_EQ(system.chosen[input], virtualInput);
    EXPECT_TRUE(sessionFlag());

    system.answersQueries = false;
    // Without an answer about the default device the output tool ends with 1. The microphone tool
    // still ends with 0 and clears the session flag, this time under the owner of the newer lease.
    EXPECT_EQ(restoreOutput(tool(SessionAudioRoute::leaseKey, [](Seconds) {})), 1);
    EXPECT_EQ(restoreMicrophone(tool(SessionMicrophone::leaseKey, [](Seconds) {})), 0);
    EXPECT_FALSE(sessionFlag());
}

TEST(RestoreTools, RefuseBadArguments) {
    // 4294967298 is 2^32 + 2, which would pass as 2 if it were cut to 32 bits. The last three rows
    // begin with a plain 2, so it is the path in the domain, the missing owner or the extra
    // argument that is refused.
    const std::vector<std::string> cases[] = {
        {"1", "a", "b", "domain", "owner"},
        {"abc", "a", "b", "domain", "owner"},
        {"4294967298", "a", "b", "domain", "owner"},
        {"2", "a", "b", "../domain", "owner"},
        {"2", "a", "b", "domain"},
        {"2", "a", "b", "domain", "owner", "more"},
    };
    for (const char* tool : {SessionAudioRoute::toolName, SessionMicrophone::toolName}) {
        // Copies each row, because the program's path is inserted at its front and both tools use
        // the same rows.
        for (auto arguments : cases) {
            arguments.insert(arguments.begin(), builtProgram(tool));
            EXPECT_EQ(runCommand(arguments).status, 2) << testing::PrintToString(arguments);
        }
    }
}

}  // namespace
}  // namespace wendrel::audio

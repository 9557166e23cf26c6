// The route, the microphone, the audio server and the restore tools together, judged by PulseAudio's own tools.
#include <csignal>

#include <gmock/gmock.h>
#include <sys/socket.h>

#include "audio/microphone_packets.h"
#include "base/text.h"
#include "platform/linux/audio_server/audio_server.h"
#include "platform/linux/audio_server/property_messages.h"
#include "support/audio_host/audio_host.h"
#include "support/temporary_folder.h"
#include "support/waiting.h"

namespace wendrel::audio {
namespace {

using namespace test;
using platform::AudioStatus;
using platform::AudioValue;
using testing::HasSubstr;
using testing::ThrowsMessage;
using Defaults = std::pair<std::string, std::string>;
namespace custom = platform::virtualMicrophone;

// Each pair holds the sink first and the source second, the order in which defaultDevices() asks,
// so both defaults are compared at once.
const Defaults standIns{standInSpeaker, standInMicrophone};
const Defaults ours{SessionAudioRoute::deviceUID, SessionMicrophone::uid};

Defaults defaultDevices() {
    return {pactl({"get-default-sink"}), pactl({"get-default-source"})};
}

// Plugs in a headset and makes it the default both ways. Gives its modules.
std::vector<std::string> chooseHeadset() {
    // pactl prints the index of the module that it loads, and unload-module takes that index to
    // remove the device again.
    std::vector modules = {pactl({"load-module", "module-null-sink", "sink_name=headset_out"}),
                           pactl({"load-module", "module-null-source", "source_name=headset_in"})};
    pactl({"set-default-sink", "headset_out"});
    pactl({"set-default-source", "headset_in"});
    return modules;
}
const Defaults headset{"headset_out", "headset_in"};

bool toolsHaveEnded() {
    // pgrep gives 1 when nothing matches and higher numbers when it fails itself, so a broken call
    // does not pass for tools that have ended. The run states leave out zombies, which a killed
    // host may leave behind.
    return runCommand({"pgrep", "--runstates=D,R,S", "--full", "bin/Wendrel(Audio|Microphone)Restore"}).status == 1;
}

void signalSoundServer(int number) {
    // The process is looked up at each call, so a signal reaches the server that wrote the file
    // last. Without the file, value() throws.
    kill(std::stoi(readFile(Path(environmentValue("WENDREL_DESKTOP_DIR")) / "pulseaudio.pid").value()), number);
}

// What a source carries, once it has carried that tone for a while.
bool hears(const std::string& source, double hertz) {
    const Recorder recorder(source);
    // The pitch is judged only after 200 ms of sound, and a tone that never comes fails without
    // being measured. For 1000 Hz, 1001.5 passes and 1002 does not.
    return waitUntil([&] { return audibleTime(recorder.samples()) > 200ms; }) &&
           std::abs(pitch(recorder.samples()) - hertz) < 2;
}

// AudioHost is a base, so the route and the microphone exist before the server starts and are
// still there when it goes. The server is optional so that a test can end it and start another
// under the same host.
struct SessionAudioOnDesktop : testing::Test, AudioHost {
    std::optional<AudioServerProcess> server{std::in_place};
    bool demand = false;

    SessionAudioOnDesktop() {
        microphone.onDemand = [this](bool on) { demand = on; };
    }
    void SetUp() override {
        // toolsHaveEnded() searches every process that it can see. Skipping here keeps the test's
        // body from running, though the constructor has already started the server.
        if (environmentValue("WENDREL_DESKTOP_NAMESPACES") != "1") {
            GTEST_SKIP() << "Without a PID namespace, other tests' restore tools look like ours.";
        }
    }
    bool demandBecomes(bool expected) {
        return runUntil(*loop, [&] { return demand == expected; });
    }

    // Sends a second of the client's microphone in real time, and gives what was recorded meanwhile.
    Samples speakTo(const Recorder& recorder) {
        const auto packets = microphonePackets(50);
        // The recorder may have been running for a while, so only samples past this count belong
        // to the answer.
        const std::size_t before = recorder.samples().size();
        const Uptime start = systemUptime();
        for (std::size_t millisecond = 0; millisecond < 1000; millisecond += 5) {
            // Each step waits for a time counted from the start, so delays do not add up: the last
            // is due 995 ms after it, however long the earlier ones took.
            std::this_thread::sleep_until(start + millisecond * 1ms);
            for (const Bytes& packet : arrivalsAt(millisecond, packets)) microphone.receive(packet);
        }
        // Sound is still on its way when the last packet has gone in, so the recording must grow
        // by another 300 ms before it is read.
        const Seconds enough = recorder.recordedTime() + 300ms;
        EXPECT_TRUE(waitUntil([&] { return recorder.recordedTime() > enough; }));
        // The recording goes on, so both ends of the range must come from one copy.
        const Samples all = recorder.samples();
        return {all.begin() + before, all.end()};
    }

    // Starts a host of its own, lets something happen during its session, and kills it. It stays a zombie.
    void crashHost(const std::function<void()>& meanwhile) {
        BackgroundCommand host({builtProgram("audio_host")});
        // A failed ASSERT leaves only this function; the test that called it goes on to its own
        // checks.
        ASSERT_TRUE(waitUntil([&] { return host.output() == "switched"; }));
        ASSERT_EQ(defaultDevices(), ours);
        // Were the tools not running yet, the wait for their end below would succeed before they
        // had restored anything.
        ASSERT_FALSE(toolsHaveEnded());
        meanwhile();
        // SIGKILL cannot be caught, so the host has no chance to restore the devices itself and
        // whatever is put back is the tools' work.
        host.process().signal(SIGKILL);
        ASSERT_TRUE(waitUntil(toolsHaveEnded));
    }
    // Empty when the server gives no answer, which is not the same as an answer of false.
    std::optional<AudioValue> sessionFlag() { return system->property(custom::uid, custom::session); }
};

TEST_F(SessionAudioOnDesktop, SoundLeavesTheSpeakerForTheLengthOfTheRoute) {
    // PulseAudio offers what a sink plays as a source of the sink's name with ".monitor" after it.
    const std::string speaker = std::string(standInSpeaker) + ".monitor";
    EXPECT_EQ(defaultDevices(), standIns) << "publishing changes no default";
    const TonePlayer player(1000);
    EXPECT_TRUE(hears(speaker, 1000));

    route.begin();
    EXPECT_TRUE(route.active());
    // The name stands for the monitor of whichever sink is the default now, so the tone must have
    // followed the change of default without the player being restarted.
    EXPECT_TRUE(hears("@DEFAULT_MONITOR@", 1000));
    const Recorder room(speaker);
    // An empty recording would have no audible time either, so the silence counts only once 300 ms
    // have been recorded.
    ASSERT_TRUE(waitUntil([&] { return room.recordedTime() > 300ms; }));
    EXPECT_EQ(audibleTime(room.samples()), 0s);
    EXPECT_THAT(pactl({"list", "short", "sinks"}), HasSubstr("float32le 2ch 48000Hz"));

    EXPECT_TRUE(route.restore(false));
    EXPECT_EQ(defaultDevices(), standIns);
    EXPECT_TRUE(hears(speaker, 1000));
    EXPECT_TRUE(waitUntil(toolsHaveEnded));
}

TEST_F(SessionAudioOnDesktop, AnApplicationThatRecordsRaisesDemandAndHearsTheClient) {
    {
        // This recorder opens the device before the microphone starts: it must hear nothing of
        // what is sent, and must still raise demand as soon as the microphone does start. Its end,
        // with the block, lowers demand again.
        const Recorder notAllowed(ours.second);
        EXPECT_EQ(audibleTime(speakTo(notAllowed)), 0s);
        microphone.start();
        EXPECT_TRUE(demandBecomes(true)) << "it was recording already";
    }
    EXPECT_TRUE(demandBecomes(false));

    // A busy machine makes gaps of its own, so a take may have to be repeated.
    Samples heard;
    const auto takeIsClean = [&] {
        // The recorder of a failed take has just closed, so demand must fall first; otherwise the
        // wait below could be met by the demand of the take before.
        EXPECT_TRUE(demandBecomes(false));
        const Recorder application;
        EXPECT_TRUE(demandBecomes(true));
        heard = speakTo(application);
        return gapTime(heard) <= 60ms && audibleTime(heard) > 900ms;
    };
    EXPECT_TRUE(waitUntil(takeIsClean, 90s)) << gapTime(heard).count() << " s of gaps";
    EXPECT_NEAR(pitch(heard), 440, 2);

    microphone.stop();
    EXPECT_EQ(defaultDevices(), standIns);
    EXPECT_EQ(sessionFlag(), AudioValue(false));
    EXPECT_TRUE(waitUntil(toolsHaveEnded));
}

TEST_F(SessionAudioOnDesktop, AfterACrashTheToolsRestoreWhatIsStillTheirs) {
    chooseHeadset();
    crashHost([] {});
    EXPECT_EQ(defaultDevices(), headset);
    EXPECT_EQ(sessionFlag(), AudioValue(false));

    // The defaults are changed during the session, so they are no longer the session's when the
    // host dies, and the tools must leave them while still clearing the session flag.
    crashHost([] {
        pactl({"set-default-sink", standInSpeaker});
        pactl({"set-default-source", standInMicrophone});
    });
    EXPECT_EQ(defaultDevices(), standIns) << "the user's choice stands";
    EXPECT_EQ(sessionFlag(), AudioValue(false));

    // Taking both leases anew makes them another owner's. The tools then end without touching
    // anything, so the session's devices stay the defaults and the flag stays true.
    crashHost([&] {
        for (const char* key : {SessionAudioRoute::leaseKey, SessionMicrophone::leaseKey}) {
            RouteLease(defaults, key).take({});
        }
    });
    EXPECT_EQ(defaultDevices(), ours) << "another owner's";
    EXPECT_EQ(sessionFlag(), AudioValue(true));
}

TEST_F(SessionAudioOnDesktop, AfterACrashARemovedDeviceGivesWayToTheBuiltInOne) {
    const auto modules = chooseHeadset();
    // The devices to go back to vanish during the session, so the tools have to choose others.
    crashHost([&] {
        for (const std::string& module : modules) pactl({"unload-module", module});
    });
    EXPECT_EQ(defaultDevices(), standIns);
}

TEST_F(SessionAudioOnDesktop, TheMicrophoneOutlivesACrashOfTheAudioServer) {
    microphone.start();
    const Recorder application;
    ASSERT_TRUE(demandBecomes(true));
    // The recorder stays open and the microphone is not started again, so demand must fall with
    // the server and return with the next one by itself.
    server.reset();
    ASSERT_TRUE(demandBecomes(false));
    server.emplace();
    ASSERT_TRUE(demandBecomes(true));
    EXPECT_NEAR(pitch(speakTo(application)), 440, 2);

    // A session that ends while the devices are away must not leave them to become the defaults on their return.
    route.begin();
    server->process().terminate();
    // An exit status of 0 shows that the server handled the signal and ended in order; a process
    // killed by it would give 128 + SIGTERM.
    EXPECT_EQ(server->process().wait(patience), 0);
    EXPECT_FALSE(route.installed() || microphone.installed());
    // With no device left there is nothing to switch back, and this must count as restored rather
    // than be left for later.
    EXPECT_TRUE(route.restore(true));
    microphone.stop();
    server.emplace();
    EXPECT_TRUE(waitUntil([] { return defaultDevices() == standIns; }));
}

TEST_F(SessionAudioOnDesktop, ASoundServerThatHangsOrDiesIsSurvived) {
    route.begin();
    // A stopped process keeps its connections open but answers nothing, which is harder to notice
    // than one that has died.
    signalSoundServer(SIGSTOP);
    // Were each of these to wait for the server, they would outlast the test.
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(route.restore(true));
    signalSoundServer(SIGCONT);
    // The failed attempts must not have ended the route: it is active again once the server
    // answers.
    EXPECT_TRUE(waitUntil([&] { return route.active(); }));

    signalSoundServer(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !route.installed(); }));
    EXPECT_FALSE(route.restore(true));
    // The restore is still owed, so the tools must outlast the sound server instead of ending with
    // it.
    EXPECT_FALSE(toolsHaveEnded());

    const BackgroundCommand restarted({"pulseaudio", "--log-target=null"});
    // The audio server was not restarted, so it has to publish both devices in the new sound
    // server by itself.
    EXPECT_TRUE(waitUntil([&] { return route.installed() && microphone.installed(); }));
    EXPECT_TRUE(route.restore(true));
    microphone.start();
    const Recorder application;
    ASSERT_TRUE(demandBecomes(true));
    EXPECT_NEAR(pitch(speakTo(application)), 440, 2);
    microphone.stop();
}

TEST_F(SessionAudioOnDesktop, TheAudioServerRefusesMalformedRequests) {
    using platform::PropertyRequest;
    const sockaddr_un address = platform::audioServerAddress();
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(address.sun_path).permissions(), perms::owner_read | perms::owner_write);
    // This socket type keeps the bounds of messages, so each send is one request and each recv one
    // reply, and a malformed request cannot run into the next.
    const FileDescriptor client(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // The extra bytes go after a well-formed request, so a case can be wrong in its tail alone.
    const auto request = [](platform::AudioSelector selector, std::optional<AudioValue> value, ByteView extra = {}) {
        Bytes encoded = PropertyRequest{ours.second, selector, value}.encode();
        append(encoded, extra);
        return encoded;
    };
    // All cases share one connection and run in order. The last is well formed, and shows that the
    // refusals before it neither closed the connection nor put the replies out of step.
    const struct {
        const char* why;
        Bytes request;
        AudioStatus status;
    } cases[] = {
        {"cut short", {1, 2}, AudioStatus::illegalOperation},
        {"a UID longer than the message", {0, 0, 0, 1, 200, 'a'}, AudioStatus::illegalOperation},
        {"an unknown type", request(custom::session, {}, Bytes{9}), AudioStatus::illegalOperation},
        {"bytes left over", request(custom::session, true, Bytes{0}), AudioStatus::illegalOperation},
        {"too long a message", request(custom::push, Bytes(40'000)), AudioStatus::illegalOperation},
        {"too many samples", request(custom::push, Bytes(16'388)), AudioStatus::badPropertySize},
        {"a standard property", request(platform::AudioSelector::nominalSampleRate, {}), AudioStatus::unknownProperty},
        {"an unknown device", PropertyRequest{"other", custom::demand}.encode(), AudioStatus::badObject},
        {"a sound one, after all those", request(custom::demand, {}), AudioStatus::ok},
    };
    for (const auto& [why, message, status] : cases) {
        Bytes reply(64);
        ASSERT_GT(send(client.get(), message.data(), message.size(), 0), 0);
        reply.resize(checked(recv(client.get(), reply.data(), reply.size(), 0), why));
        EXPECT_EQ(platform::PropertyReply::decode(reply).value().status, status) << why;
    }
    // The request with bytes left over asked for true, so a server that applied it before refusing
    // it would show here.
    EXPECT_EQ(sessionFlag(), AudioValue(false));

    // The late answer to the first of these must not be taken for that of a later request.
    server->process().signal(SIGSTOP);
    // Waits until a request goes unanswered, which shows that the stop has taken effect; that
    // request stays behind as the first late one.
    ASSERT_TRUE(waitUntil([&] { return !system->property(custom::uid, custom::demand); }));
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(sessionFlag());
    server->process().signal(SIGCONT);
    std::optional<AudioValue> answer;
    ASSERT_TRUE(waitUntil([&] { return (answer = sessionFlag()).has_value(); }));
    EXPECT_EQ(answer, AudioValue(false));
}

// No fixture here, so no audio server runs at first and both devices are missing until the
// installer starts one.
TEST(AudioDriversOnDesktop, AreAskedForUntilTheyAreInstalled) {
    AudioHost host;
    EXPECT_THAT([&] { host.route.begin(); },
                ThrowsMessage<Error>("Install Wendrel Audio from Wendrel's Mac settings."));
    EXPECT_THAT([&] { host.microphone.start(); }, ThrowsMessage<Error>("Install Wendrel Microphone."));
    // The temporary folder lasts until the end of this statement, so the installer looks into a
    // folder that exists but has no server in it.
    EXPECT_FALSE(platform::makeAudioServerInstaller(TemporaryFolder().path())->install());

    ASSERT_TRUE(platform::makeAudioServerInstaller()->install());
    EXPECT_TRUE(waitUntil([&] { return host.route.installed() && host.microphone.installed(); }));
    EXPECT_THAT(readFile(platform::xdgFolders().configuration / "autostart/app.wendrel.audio-server.desktop").value(),
                HasSubstr(builtProgram("wendrel-audio-server")));
    EXPECT_EQ(runCommand({builtProgram("wendrel-audio-server")}).status, 0) << "a second one leaves the first alone";
    EXPECT_TRUE(virtualDevicesExist());
}

}  // namespace
}  // namespace wendrel::audio

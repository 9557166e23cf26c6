#include <csignal>
#include <random>

#include "base/text.h"
#include "input/keyboard.h"
#include "support/desktop/desktop_controls.h"
#include "support/desktop/x_application.h"
#include "system/running_host.h"
#include "wire/video_statistics.h"

namespace wendrel {
namespace {

using test::HostProcess;
using test::Painter;
using test::SessionClient;
using test::waitUntil;
using testing::ElementsAre;
using wire::HelloMode;
using wire::PacketKind;
using wire::VideoCodec;

constexpr int keyA = 4, leftShift = 225;

test::SessionOptions onVirtualDisplay(VideoCodec codec = VideoCodec::av1) {
    test::SessionOptions options{.hello = test::sessionHello(codec)};
    options.hello.display = {"screen", "Tablet", 1280, 720, 2};
    options.hello.mirrorDisplays = false;
    return options;
}

std::string monitors() {
    return test::runCommand({"xrandr", "--listactivemonitors"}).output;
}

class SystemOnDesktop : public test::RunningHost {
protected:
    bool showsColorBars() {
        for (std::size_t bar = 0; bar < Painter::barColors.size(); ++bar) {
            if (!viewer->shows((bar + 0.5) / Painter::barColors.size(), 0.9, Painter::barColors[bar])) return false;
        }
        return true;
    }

    void expectToSeeAndControl(SessionClient& client, const platform::Rect& area) {
        Painter painter(area);
        painter.paintColorBars();
        painter.answerKeyPresses();
        EXPECT_TRUE(waitUntil([&] { return showsColorBars(); }));
        expectKeyToChangePicture(client, painter);

        client.send(test::moveTo(0.25, 0.75));
        EXPECT_TRUE(waitUntil([&] {
            const auto cursor = client.control().expect<wire::CursorPacket>(PacketKind::cursor);
            return cursor.visible && std::abs(cursor.x - 0.25) < 0.01 && std::abs(cursor.y - 0.75) < 0.01;
        }));

        const Handle moving = painter.animate(20, [&](int frame) { painter.paintBox(100 + frame * 8 % 600, 200); });
        const auto statistics = client.control().expect<wire::VideoStatistics>(PacketKind::videoStatistics);
        EXPECT_EQ(statistics.codec, client.info().codec);
        EXPECT_EQ(statistics.transport, "udp");
        EXPECT_FALSE(statistics.hardware);
        EXPECT_EQ(viewer->counts().refused, 0);
    }

    void expectClipboardToFlow(SessionClient& client) {
        const std::string copied = "copied " + Uuid::random().text();
        const test::BackgroundCommand owner({"xclip", "-selection", "clipboard", "-quiet"}, copied);
        EXPECT_EQ(client.control().expect<wire::ClipboardTextPacket>(PacketKind::clipboard).text, copied);
        // Too long for a datagram, so it joins the ordered stream by the other road.
        const std::string pasted(3000, 'p');
        client.send(test::pasteInput(pasted));
        EXPECT_TRUE(waitUntil([&] {
            return test::runCommand({"xclip", "-selection", "clipboard", "-o"}).output == pasted;
        }));
    }
};

TEST_F(SystemOnDesktop, AClientSeesAndControlsThePhysicalDisplay) {
    start();
    for (const VideoCodec codec : {VideoCodec::av1, VideoCodec::hevc}) {
        SCOPED_TRACE(caseName(codec));
        const auto client = connect({.hello = test::sessionHello(codec)});
        EXPECT_EQ(client->info().virtualDisplay, false);
        EXPECT_EQ(client->info().media.value().inputPort, wire::WendrelPorts::input);
        expectToSeeAndControl(*client, {0, 0, 1920, 1080});
        expectClipboardToFlow(*client);

        client->report({.capsLockKeyEvents = true});
        EXPECT_EQ(client->control().expect<wire::SessionMenuState>(PacketKind::sessionMenu).capsLockSwitchLanguage,
                  false);
    }
}

TEST_F(SystemOnDesktop, AClientSeesAndControlsAVirtualDisplay) {
    const std::string layout = monitors();
    start();
    for (const VideoCodec codec : {VideoCodec::av1, VideoCodec::hevc}) {
        SCOPED_TRACE(caseName(codec));
        const auto client = connect(onVirtualDisplay(codec));
        EXPECT_EQ(client->info().pointWidth, 640);
        EXPECT_EQ(viewer->picture()->width, 1280);
        expectToSeeAndControl(*client, {1920, 0, 1280, 720});
        expectClipboardToFlow(*client);
        if (codec == VideoCodec::hevc) stop();
    }
    EXPECT_EQ(monitors(), layout);
}

TEST_F(SystemOnDesktop, PictureAndInputSurviveLossAndReordering) {
    start();
    const auto client = connect({.link = {.loss = 0.05, .delay = 5ms, .jitter = 8ms}});
    {
        test::XApplication application;
        const std::string sentence = "the quick brown fox jumps over the lazy dog, and then does it all over again";
        for (char letter : sentence) client->send(test::textInput({letter}));
        std::string typed;
        EXPECT_TRUE(waitUntil([&] { return (typed = application.typedText()).size() >= sentence.size(); }));
        EXPECT_EQ(typed, sentence);
    }

    Painter painter;
    Handle scrolling = painter.animate(30, [&](int frame) { painter.paintText(frame * 7); });
    const int before = viewer->counts().decoded;
    EXPECT_TRUE(waitUntil(
        [&] { return viewer->counts().decoded > before + 20 && client->videoStatistics().recovered > 3; }, 60s));
    scrolling.reset();
    painter.paintColorBars();
    EXPECT_TRUE(waitUntil([&] { return showsColorBars(); }));
    EXPECT_EQ(viewer->counts().refused, 0);
}

TEST_F(SystemOnDesktop, ASilentClientLosesItsKeysAndThenItsSession) {
    start();
    test::XApplication application;
    const auto client = connect();
    client->send(test::keyInput(leftShift, true, 1));
    ASSERT_TRUE(waitUntil([&] { return application.anythingHeld(); }));

    client->fallSilent();
    EXPECT_TRUE(waitUntil([&] { return !application.anythingHeld(); }));
    EXPECT_FALSE(client->control().closed());
    EXPECT_EQ(client->control().refusal(), "closed");
}

TEST_F(SystemOnDesktop, WhatAKilledHostHeldIsLetGoAtItsNextStart) {
    const std::string map = test::keyboardMap();
    start();
    test::XApplication application;
    // Another program's key, which is not ours to lift.
    test::runCommand({"xdotool", "keydown", "b"});
    const auto client = connect();
    client->send(test::keyInput(keyA, true, input::modifier::shift));
    client->send(test::buttonInput(0, true, input::modifier::control));
    client->send(test::textInput("é"));
    std::string typed;
    ASSERT_TRUE(waitUntil([&] { return (typed = application.typedText()) == "bAé"; })) << typed;
    killHost();
    ASSERT_NE(application.heldKeys(), std::vector<std::string>{"b"});
    ASSERT_NE(test::keyboardMap(), map);

    start();
    EXPECT_THAT(application.heldKeys(), ElementsAre("b"));
    EXPECT_EQ(test::keyboardMap(), map);
    test::runCommand({"xdotool", "keyup", "b"});
    EXPECT_FALSE(application.anythingHeld());
}

TEST_F(SystemOnDesktop, AHostKilledAtAnyMomentLeavesNothingHeldOrBound) {
    const std::string map = test::keyboardMap();
    std::mt19937 random(7);
    const auto anyInput = [&] {
        const std::int64_t keys[] = {keyA, 5, 224, 225, 226, 227, 229};
        const char* texts[] = {"x", "é", "ß", "한", "👍"};
        const bool down = random() % 3 != 0;
        const wire::RemoteInput choices[] = {test::keyInput(keys[random() % std::size(keys)], down),
                                             test::buttonInput(random() % 3, down), test::scrollBy(0, 50),
                                             test::textInput(texts[random() % std::size(texts)])};
        wire::RemoteInput input = choices[random() % std::size(choices)];
        input.modifiers = random() % input::modifier::capsLock;
        return input;
    };
    start();
    test::XApplication application;
    for (int round = 0; round < 4; ++round) {
        {
            const auto client = connect();
            for (int i = 0; i < 40; ++i) client->send(anyInput());
            // Somewhere in the middle of it.
            const std::size_t moment = 1 + random() % 30;
            std::size_t events = 0;
            waitUntil([&] { return (events += application.takeEvents().size()) >= moment; }, 5s);
            killHost();
        }
        start();
        EXPECT_FALSE(application.anythingHeld()) << round;
        EXPECT_EQ(test::keyboardMap(), map) << round;
    }
}

TEST_F(SystemOnDesktop, SoundAndInputTakeTheConnectionWhenTheirPortsAreTaken) {
    const FileDescriptor audioPort = test::occupyUdpPort(wire::WendrelPorts::audio),
                         inputPort = test::occupyUdpPort(wire::WendrelPorts::input);
    start();
    {
        const FileDescriptor videoPort = test::occupyUdpPort(wire::WendrelPorts::video);
        EXPECT_EQ(test::outcomeOf([&] { connect(); }), "capture");
    }

    const auto client = connect();
    const wire::MediaOffer& offer = client->info().media.value();
    EXPECT_EQ(std::tuple(offer.audioDatagram, offer.microphoneDatagram, offer.inputDatagram),
              std::tuple(false, true, false));
    Painter painter;
    painter.answerKeyPresses();
    expectKeyToChangePicture(*client, painter);
    const test::TonePlayer player(440);
    EXPECT_NEAR(listen(*client, &SessionClient::Audio::byConnection), 440, 5);
}

TEST_F(SystemOnDesktop, AnotherDeviceGetsNoShareOfTheSession) {
    const identity::DeviceCredential other = test::plantDevice();
    start();
    test::XApplication application;
    const auto client = connect();
    const auto input = test::inputMessage(1, test::textInput("x")).event.value();

    for (const HelloMode mode : {HelloMode::session, HelloMode::media, HelloMode::files, HelloMode::preview}) {
        test::ControlClient intruder(*loop, HostProcess::endpoint, test::deviceKey(other));
        intruder.authenticate(other);
        wire::ClientHello hello = test::sessionHello();
        hello.mode = mode;
        intruder.wire()->sendJSON(PacketKind::hello, hello);
        intruder.wire()->sendJSON(PacketKind::input, input);
        intruder.wire()->send(PacketKind::sessionEnd);
        EXPECT_EQ(test::outcomeOf([&] { intruder.expectPreview(); }), mode == HelloMode::preview ? "accepted" : "busy");
    }
    client->send(test::textInput("y"));
    std::string typed;
    EXPECT_TRUE(waitUntil([&] { return (typed = application.typedText()) == "y"; })) << typed;
}

TEST_F(SystemOnDesktop, ASessionCutOffAtAnyStageLeavesNothingBehind) {
    test::hostDefaults().set("wendrel.hidePhysicalDisplayOutput", true);
    const test::Ramp ramp = test::writeUnevenRamp(0);
    const std::string layout = monitors();
    start();
    test::XApplication application;
    const auto isClean = [&] {
        return monitors() == layout && !application.anythingHeld() && test::readRamp(0) == ramp &&
               test::runCommand({"ss", "-Huan", "sport >= :49500 and sport <= :49503"}).output.empty();
    };
    const auto wholeSession = [&] {
        const auto client = connect(onVirtualDisplay());
        client->send(test::keyInput(leftShift, true, 1));
        EXPECT_TRUE(waitUntil([&] { return application.anythingHeld(); }));
    };
    wholeSession();
    ASSERT_TRUE(waitUntil(isClean));
    const std::size_t threads = host->threads(), descriptors = host->descriptors();

    const std::pair<const char*, std::function<void(test::ControlClient&)>> stages[] = {
        {"hello", [](auto&) {}},
        {"blackout", [](auto&) { EXPECT_TRUE(waitUntil([] { return test::rampIsBlack(0); })); }},
        {"virtual display", [&](auto&) { EXPECT_TRUE(waitUntil([&] { return monitors() != layout; })); }},
        {"preview", [](auto& client) { client.expect(PacketKind::previewEnd); }},
        {"reply", [](auto& client) { client.expect(PacketKind::hello); }},
    };
    for (const auto& [stage, reach] : stages) {
        {
            test::ControlClient client(*loop, HostProcess::endpoint, test::deviceKey(device));
            client.authenticate(device);
            client.wire()->sendJSON(PacketKind::hello, onVirtualDisplay().hello);
            reach(client);
        }
        EXPECT_TRUE(waitUntil(isClean)) << stage;
    }
    // One that is cut off, and the next right behind it.
    SessionClient(*loop, HostProcess::endpoint, device, onVirtualDisplay()).openMedia();
    wholeSession();
    EXPECT_TRUE(waitUntil(isClean));
    EXPECT_TRUE(waitUntil([&] { return host->threads() <= threads && host->descriptors() <= descriptors; }))
        << host->threads() << " threads, from " << threads << "; " << host->descriptors() << " descriptors, from "
        << descriptors;
}

TEST_F(SystemOnDesktop, ThePrivacyScreenOutlivesEitherProcess) {
    test::hostDefaults().set("wendrel.hidePhysicalDisplayOutput", true);
    const test::Ramp ramp = test::writeUnevenRamp(0);
    start();
    Painter painter;
    painter.paintColorBars();

    for (const char* victim : {"WendrelPrivacyG", "wendrel-host"}) {
        SCOPED_TRACE(victim);
        test::steerLocker("Unlock");
        test::steerLocker("WithholdConfirmation");
        const auto client = connect();
        EXPECT_TRUE(waitUntil([&] { return showsColorBars(); }));
        const int requests = test::lockRequests();

        const bool isHost = victim == std::string("wendrel-host");
        const std::string hostID = std::to_string(host->process().id());
        ::kill(std::stoi(isHost ? hostID : test::runCommand({"pgrep", "--parent", hostID, victim}).output), SIGKILL);
        EXPECT_EQ(client->control().refusal(), isHost ? "closed" : "capture");
        EXPECT_TRUE(waitUntil([&] { return test::lockRequests() > requests; }));
        EXPECT_TRUE(test::rampIsBlack(0));
        test::steerLocker("Confirm");
        EXPECT_TRUE(waitUntil([&] { return test::readRamp(0) == ramp; }));
    }
    host.reset();
}

// Both programs dead leaves nobody to show the displays again but the next host, and it may do so only behind a lock.
TEST_F(SystemOnDesktop, DisplaysThatBothProcessesLeftBlackComeBackBehindTheLockAtTheNextStart) {
    test::hostDefaults().set("wendrel.hidePhysicalDisplayOutput", true);
    const test::AudioServerProcess drivers;
    const auto soundDevices = [] { return test::pactl({"get-default-sink"}) + test::pactl({"get-default-source"}); };
    const std::string layout = monitors(), sound = soundDevices();
    // What a display gets whose own tables died with the guard.
    const auto isPlain = [](const test::Ramp& ramp) {
        const std::size_t size = ramp.size() / 3;
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            if (std::abs(ramp[i] - 65535.0 * (i % size) / (size - 1)) > 1) return false;
        }
        return size > 1;
    };
    // The guard is no child of ours, and may linger as a zombie.
    const auto kill = [&](pid_t process) {
        ::kill(process, SIGKILL);
        if (process == host->process().id()) {
            EXPECT_TRUE(host->process().wait(test::patience).has_value());
            return;
        }
        EXPECT_TRUE(waitUntil([&] {
            const auto status = readFile("/proc/" + std::to_string(process) + "/stat");
            return !status || status->find(") Z ") != std::string::npos;
        }));
    };
    const struct {
        const char* order;
        bool guardFirst, lockedBeforeTheStart;
    } cases[] = {
        {"host, then guard, then the lock", false, true},
        {"host, then guard", false, false},
        {"guard, then host during its recovery", true, false},
    };
    for (const auto& [order, guardFirst, lockedBeforeTheStart] : cases) {
        SCOPED_TRACE(order);
        test::writeUnevenRamp(0);
        test::steerLocker("Unlock");
        test::steerLocker("WithholdConfirmation");
        start();
        const auto client = connect(onVirtualDisplay());
        // The session has moved the sound and the layout too, which the next start must put back.
        ASSERT_TRUE(waitUntil([&] { return test::rampIsBlack(0) && monitors() != layout && soundDevices() != sound; }));
        const pid_t hostProcess = host->process().id();
        const pid_t guard =
            std::stoi(test::runCommand({"pgrep", "--parent", std::to_string(hostProcess), "WendrelPrivacyG"}).output);

        // The second dies while it stands in for the first, once it has asked for the lock.
        int requests = test::lockRequests();
        kill(guardFirst ? guard : hostProcess);
        EXPECT_TRUE(waitUntil([&] { return test::lockRequests() > requests; }));
        kill(guardFirst ? hostProcess : guard);
        host.reset();
        EXPECT_TRUE(test::rampIsBlack(0));

        if (lockedBeforeTheStart) test::steerLocker("Confirm");
        requests = test::lockRequests();
        start();
        if (!lockedBeforeTheStart) {
            EXPECT_TRUE(waitUntil([&] { return test::lockRequests() > requests; }));
            EXPECT_TRUE(test::rampIsBlack(0)) << "shown before the lock was confirmed";
            test::steerLocker("Confirm");
        }
        EXPECT_TRUE(waitUntil([&] { return isPlain(test::readRamp(0)); }));
        EXPECT_EQ(monitors(), layout);
        EXPECT_EQ(soundDevices(), sound);
        stop();
    }
}

TEST(ProbeOnDesktop, RunsTheDemonstration) {
    const std::string picture = std::filesystem::temp_directory_path() / "session.png";
    const test::CommandResult result =
        test::runCommand({test::builtProgram("wendrel-probe"), "demo", picture}, {}, 120s);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.output, testing::HasSubstr("0 not decodable"));
    EXPECT_EQ(test::runCommand({"identify", "-format", "%wx%h", picture}).output, "1920x1080");
}

}  // namespace
}  // namespace wendrel

/*
 * Drives the real host on a live X desktop and judges it from both ends: by what a client
 * receives, and by what the desktop's own tools report about monitors, gamma ramps, sound, keys
 * and stored files. The fixture supplies the host, the event loop, a registered device and the
 * viewer, and the free functions turn desktop state into values that can be compared. Most of the
 * longer tests note that state first, disturb it through a session, then kill or cut off one side
 * and wait for the state to return. Settings are written before the host starts, and a host that
 * was killed must be reset, not stopped.
 */
#include <cerrno>
#include <csignal>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "admission/device_authority.h"
#include "base/error.h"
#include "base/text.h"
#include "input/keyboard.h"
#include "platform/bundle.h"
#include "platform/linux/xdg.h"
#include "platform/virtual_audio.h"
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

// The display is 1280 by 720 pixels at a scale of 2, so the host should report it as 640 points
// wide while its pictures stay 1280 wide. With mirroring off, it stands beside the physical
// display.
test::SessionOptions onVirtualDisplay(VideoCodec codec = VideoCodec::av1) {
    test::SessionOptions options{.hello = test::sessionHello(codec)};
    options.hello.display = {"screen", "Tablet", 1280, 720, 2};
    options.hello.mirrorDisplays = false;
    return options;
}

// Compared as plain text, so a monitor that is added, moved or resized shows up as a difference.
std::string monitors() {
    return test::runCommand({"xrandr", "--listactivemonitors"}).output;
}

// Every output with its place and its properties, such as the mark of the virtual display, and the modes that we make.
// Not whether an output is connected, nor the driver's own modes, which come with that: the dummy driver calls an
// output connected for good once it has been switched on, as some real ones do.
std::string outputs() {
    const std::string listing = test::runCommand({"xrandr", "--prop"}).output;
    std::string kept;
    for (std::string_view line : split(listing, '\n')) {
        // In xrandr's listing, modes are indented by three spaces and properties by a tab. So a
        // mode line such as "   1920x1080  60.00*+" is dropped unless it names one of our modes,
        // and the property lines stay.
        if (line.starts_with("   ") && line.find("Wendrel-") == line.npos) continue;
        std::string shown(line);
        // The leading space keeps the two words apart, since " connected" is not found inside "
        // disconnected". A line "DUMMY0 disconnected (normal" becomes "DUMMY0 (normal", and
        // "DUMMY0 connected (normal" becomes the same.
        for (const std::string_view state : {" connected", " disconnected"}) {
            const auto at = shown.find(state);
            if (!line.starts_with(' ') && at != shown.npos) shown.erase(at, state.size());
        }
        kept += shown + '\n';
    }
    return kept;
}

std::string soundDevices() {
    return test::pactl({"get-default-sink"}) + " " + test::pactl({"get-default-source"});
}

// Keys, buttons, scrolling and text, with modifiers, and more presses than releases, so that some stay down.
wire::RemoteInput anyInput(std::mt19937& random) {
    const std::int64_t keys[] = {keyA, 5, 224, 225, 226, 227, 229};
    const char* texts[] = {"x", "é", "ß", "한", "👍"};
    // Two draws in three give a press.
    const bool down = random() % 3 != 0;
    // All the choices are built before one is picked, and a braced list is evaluated from left to
    // right. Each call therefore takes six numbers from the generator whichever kind of input
    // comes out, and a seed gives the same sequence of inputs each time.
    const wire::RemoteInput choices[] = {test::keyInput(keys[random() % std::size(keys)], down),
                                         test::buttonInput(random() % 3, down), test::scrollBy(0, 50),
                                         test::textInput(texts[random() % std::size(texts)])};
    wire::RemoteInput input = choices[random() % std::size(choices)];
    // The remainder is smaller than the Caps Lock flag, so it can hold the flags below it in any
    // mix but never that one.
    input.modifiers = random() % input::modifier::capsLock;
    return input;
}

// What a display gets whose own tables died with the guard.
bool isPlain(const test::Ramp& ramp) {
    // The three channels lie one after another, so the index modulo `size` starts again at 0 for
    // each. With 256 entries a channel, entry 128 should be 65535 * 128 / 255 = 32896, and so
    // should entry 256 + 128. A difference of 1 is allowed for rounding.
    const std::size_t size = ramp.size() / 3;
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        if (std::abs(ramp[i] - 65535.0 * (i % size) / (size - 1)) > 1) return false;
    }
    // An empty ramp skips the loop, and with one entry a channel the division gives NaN, which no
    // comparison rejects. Both must count as not plain.
    return size > 1;
}

// The guard is no child of ours, and may linger as a zombie. One that is reaped while its status is being read
// fails the read with ESRCH.
bool hasEnded(pid_t process) {
    try {
        // The state follows the bracketed name, as in "812 (name) Z 1", so the closing bracket is
        // part of the search. No file at all means that the process is gone.
        const auto status = readFile("/proc/" + std::to_string(process) + "/stat");
        return !status || status->find(") Z ") != std::string::npos;
    } catch (const Error& error) {
        if (error.domain() == posixDomain && error.code() == ESRCH) return true;
        throw;
    }
}

// The settings and the registry, one entry a line, less what sessions record of their own accord: the client's Caps
// Lock preference and the time that its device last connected, which every start notes, and the mode of the client's
// virtual display, which a session that ends in order remembers.
std::string storedFiles() {
    const platform::Folders folders = platform::xdgFolders();
    // A missing file reads as JSON null, so a file that appears or vanishes changes the result
    // instead of failing the read.
    const auto read = [](const Path& file) { return parseJson(readFile(file).value_or("null")); };
    Json settings = read(folders.defaultsFile(platform::Bundle::identifier));
    Json registry = read(admission::DeviceAuthority::standardFile(folders.applicationSupport));
    // `key()` throws on anything but an object, so the type is checked before the body runs.
    // `erase` invalidates the iterator it is given and returns the next one, which is why the step
    // is taken in the body and not in the loop's head.
    for (auto entry = settings.begin(); settings.is_object() && entry != settings.end();) {
        const bool recorded =
            entry.key().starts_with("wendrel.capsLockLanguage.") || entry.key().starts_with("wendrel.display.");
        entry = recorded ? settings.erase(entry) : std::next(entry);
    }
    for (Json& device : registry) {
        if (device.is_object()) device.erase("lastConnected");
    }
    return settings.dump(1) + "\n" + registry.dump(1);
}

// Linux keeps at most 15 characters of a process name, and pgrep matches against those, hence the
// shortened name. The search goes by parent, so it must happen while the host lives: an orphan is
// given another parent and would no longer be found. Without a guard the result is empty.
std::optional<pid_t> guardOf(pid_t host) {
    const std::string found = test::runCommand({"pgrep", "--parent", std::to_string(host), "WendrelPrivacyG"}).output;
    return found.empty() ? std::nullopt : parseInteger<pid_t>(trimmed(found));
}

class SystemOnDesktop : public test::RunningHost {
protected:
    bool showsColorBars() {
        // Each bar is sampled at its middle, where blurred edges do not reach: with eight bars the
        // first sample lies at 0.5 / 8 = 0.0625 of the width. The height of 0.9 keeps clear of the
        // mark that key presses leave at the top left.
        for (std::size_t bar = 0; bar < Painter::barColors.size(); ++bar) {
            if (!viewer->shows((bar + 0.5) / Painter::barColors.size(), 0.9, Painter::barColors[bar])) return false;
        }
        return true;
    }

    // `area` is in desktop coordinates and places the painter's window on the display that is
    // shared. The client's own positions are fractions of that display. Seeing the bars comes
    // first, so that a later failure of the key or the cursor is not merely a missing picture.
    void expectToSeeAndControl(SessionClient& client, const platform::Rect& area) {
        Painter painter(area);
        painter.paintColorBars();
        painter.answerKeyPresses();
        EXPECT_TRUE(waitUntil([&] { return showsColorBars(); }));
        expectKeyToChangePicture(client, painter);

        client.send(test::moveTo(0.25, 0.75));
        EXPECT_TRUE(waitUntil([&] {
            // Each try takes another cursor packet, because those sent before the move may still
            // tell of the old place. The tolerance of 0.01 is 12.8 pixels on a display 1280 wide.
            const auto cursor = client.control().expect<wire::CursorPacket>(PacketKind::cursor);
            return cursor.visible && std::abs(cursor.x - 0.25) < 0.01 && std::abs(cursor.y - 0.75) < 0.01;
        }));

        // The animation runs as long as the handle lives, so pictures keep changing while the
        // statistics are awaited. The box goes from 100 to 692 in steps of 8 and starts over after
        // 75 frames.
        const Handle moving = painter.animate(20, [&](int frame) { painter.paintBox(100 + frame * 8 % 600, 200); });
        const auto statistics = client.control().expect<wire::VideoStatistics>(PacketKind::videoStatistics);
        EXPECT_EQ(statistics.codec, client.info().codec);
        EXPECT_EQ(statistics.transport, "udp");
        EXPECT_FALSE(statistics.hardware);
        EXPECT_EQ(viewer->counts().refused, 0);
    }

    void expectClipboardToFlow(SessionClient& client) {
        // The random part makes the text new at each call, so a packet left over from an earlier
        // session cannot pass for this one.
        const std::string copied = "copied " + Uuid::random().text();
        // An X selection has no store of its own: its owner hands out the text on request. The
        // command must therefore keep running until the client has received the copy.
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

        // The answer comes as a session menu packet, so waiting for that packet also shows that
        // the report was taken in.
        client->report({.capsLockKeyEvents = true});
        EXPECT_EQ(client->control().expect<wire::SessionMenuState>(PacketKind::sessionMenu).capsLockSwitchLanguage,
                  false);
    }
}

TEST_F(SystemOnDesktop, AClientSeesAndControlsAVirtualDisplay) {
    // Noted before the host starts, so it is the layout without any virtual display.
    const std::string layout = monitors();
    start();
    for (const VideoCodec codec : {VideoCodec::av1, VideoCodec::hevc}) {
        SCOPED_TRACE(caseName(codec));
        const auto client = connect(onVirtualDisplay(codec));
        EXPECT_EQ(client->info().pointWidth, 640);
        EXPECT_EQ(viewer->picture()->width, 1280);
        // The virtual display begins at x = 1920, directly to the right of the physical one, which
        // is 1920 wide.
        expectToSeeAndControl(*client, {1920, 0, 1280, 720});
        expectClipboardToFlow(*client);
        // The two rounds end differently. After AV1 the client leaves and the host goes on, while
        // here the host quits with the client still connected and has to remove the display by
        // itself. Since `stop()` waits for the exit, the layout can be compared at once below.
        if (codec == VideoCodec::hevc) stop();
    }
    EXPECT_EQ(monitors(), layout);
}

TEST_F(SystemOnDesktop, PictureAndInputSurviveLossAndReordering) {
    start();
    // One packet in twenty is lost, and a jitter larger than the delay lets later packets overtake
    // earlier ones.
    const auto client = connect({.link = {.loss = 0.05, .delay = 5ms, .jitter = 8ms}});
    {
        test::XApplication application;
        const std::string sentence = "the quick brown fox jumps over the lazy dog, and then does it all over again";
        // Each letter travels as its own input, so a lost, doubled or swapped one shows up in the
        // typed text.
        for (char letter : sentence) client->send(test::textInput({letter}));
        std::string typed;
        // The wait goes by length and not by equality. Letters in the wrong order then fail at the
        // comparison straight away, with both texts in the message, instead of running out the
        // time.
        EXPECT_TRUE(waitUntil([&] { return (typed = application.typedText()).size() >= sentence.size(); }));
        EXPECT_EQ(typed, sentence);
    }

    Painter painter;
    Handle scrolling = painter.animate(30, [&](int frame) { painter.paintText(frame * 7); });
    const int before = viewer->counts().decoded;
    // Decoded pictures alone would not prove much, as the link might have spared them. The second
    // condition requires that losses really happened and were made good.
    EXPECT_TRUE(waitUntil(
        [&] { return viewer->counts().decoded > before + 20 && client->videoStatistics().recovered > 3; }, 60s));
    // The animation must end first, or its next frame would paint over the bars.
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

    // The connection stays open, so the host can notice only the silence. It must act in two
    // steps, and the check that the control channel is still open after the keys are up pins their
    // order.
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
    // Shift turns the key into "A", and the "é" is what makes the host change the keyboard map, as
    // the check after the kill confirms. Together with the foreign "b" the application should have
    // read "bAé".
    client->send(test::keyInput(keyA, true, input::modifier::shift));
    client->send(test::buttonInput(0, true, input::modifier::control));
    client->send(test::textInput("é"));
    std::string typed;
    ASSERT_TRUE(waitUntil([&] { return (typed = application.typedText()) == "bAé"; })) << typed;
    killHost();
    // Without these two checks the test could pass with nothing to clean up: the kill must leave
    // more than "b" held and the map altered.
    ASSERT_NE(application.heldKeys(), std::vector<std::string>{"b"});
    ASSERT_NE(test::keyboardMap(), map);

    start();
    // Exactly "b" must remain. An empty list would mean that the host had also lifted a key that
    // another program holds.
    EXPECT_THAT(application.heldKeys(), ElementsAre("b"));
    EXPECT_EQ(test::keyboardMap(), map);
    test::runCommand({"xdotool", "keyup", "b"});
    EXPECT_FALSE(application.anythingHeld());
}

TEST_F(SystemOnDesktop, AHostKilledAtAnyMomentLeavesNothingHeldOrBound) {
    // A round whose kill found nothing held or bound tests nothing. Each of 144 rounds measured, as released and under
    // both sanitizers, found something, so one round in four may miss before this calls the moments wrong.
    constexpr int rounds = 4, leastCaught = 3;
    const std::string map = test::keyboardMap();
    // A fixed seed repeats the inputs and the chosen moments in each run, though the timing of the
    // processes still varies.
    std::mt19937 random(7);
    start();
    test::XApplication application;
    int caught = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            const auto client = connect();
            // Forty inputs are sent and the kill comes after 1 to 30 observed events, so more
            // input is usually still on its way. The result of the wait is ignored on purpose: if
            // too few events arrive in 5 s, the kill simply happens then.
            for (int i = 0; i < 40; ++i) client->send(anyInput(random));
            // Somewhere in the middle of it.
            const std::size_t moment = 1 + random() % 30;
            std::size_t events = 0;
            waitUntil([&] { return (events += application.takeEvents().size()) >= moment; }, 5s);
            // The host must die before `client` leaves its scope, because a client that
            // disconnects would let the host release the keys in good order.
            killHost();
        }
        // Counted before the next start, which is what removes the traces. A true result adds 1.
        caught += application.anythingHeld() || test::keyboardMap() != map;
        start();
        EXPECT_FALSE(application.anythingHeld()) << round;
        EXPECT_EQ(test::keyboardMap(), map) << round;
    }
    EXPECT_GE(caught, leastCaught) << "rounds of " << rounds << " whose kill found something held or bound";
}

TEST_F(SystemOnDesktop, SoundAndInputTakeTheConnectionWhenTheirPortsAreTaken) {
    // Both sockets are held to the end of the test and taken before the host starts, so it finds
    // the ports in use.
    const FileDescriptor audioPort = test::occupyUdpPort(wire::WendrelPorts::audio),
                         inputPort = test::occupyUdpPort(wire::WendrelPorts::input);
    start();
    {
        // Video has no other road, so the session is refused with "capture". This port is freed at
        // the end of the block, and the connection below then succeeds with the same host.
        const FileDescriptor videoPort = test::occupyUdpPort(wire::WendrelPorts::video);
        EXPECT_EQ(test::outcomeOf([&] { connect(); }), "capture");
    }

    const auto client = connect();
    const wire::MediaOffer& offer = client->info().media.value();
    // The microphone's port was left alone, so that stream keeps its datagrams. Only the two whose
    // ports are taken fall back, each by itself.
    EXPECT_EQ(std::tuple(offer.audioDatagram, offer.microphoneDatagram, offer.inputDatagram),
              std::tuple(false, true, false));
    Painter painter;
    painter.answerKeyPresses();
    expectKeyToChangePicture(*client, painter);
    const test::TonePlayer player(440);
    EXPECT_NEAR(listen(*client, &SessionClient::Audio::byConnection), 440, 5);
}

TEST_F(SystemOnDesktop, AnotherDeviceGetsNoShareOfTheSession) {
    // The other device is registered too, so it passes authentication, and what is tested is the
    // refusal of the session and not of a stranger.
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
        // The hello, the input and the request to end are sent in one go without waiting for an
        // answer, so the last two reach a host that has not granted anything.
        intruder.wire()->sendJSON(PacketKind::hello, hello);
        intruder.wire()->sendJSON(PacketKind::input, input);
        intruder.wire()->send(PacketKind::sessionEnd);
        EXPECT_EQ(test::outcomeOf([&] { intruder.expectPreview(); }), mode == HelloMode::preview ? "accepted" : "busy");
    }
    // Exactly "y" covers both attempts: an "x" in the text would mean that the other device's
    // input got through, and no text at all that its end request had stopped this session.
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
    // A host without a session should hold no UDP socket on ports 49500 to 49503. With `-H` the
    // tool prints no heading, so empty output means none.
    const auto isClean = [&] {
        return monitors() == layout && !application.anythingHeld() && test::readRamp(0) == ramp &&
               test::runCommand({"ss", "-Huan", "sport >= :49500 and sport <= :49503"}).output.empty();
    };
    const auto wholeSession = [&] {
        const auto client = connect(onVirtualDisplay());
        client->send(test::keyInput(leftShift, true, 1));
        EXPECT_TRUE(waitUntil([&] { return application.anythingHeld(); }));
    };
    // A complete session runs before the counting, so that threads and descriptors which the host
    // creates once and keeps are part of the baseline and not taken for leaks.
    wholeSession();
    ASSERT_TRUE(waitUntil(isClean));
    const std::size_t threads = host->threads(), descriptors = host->descriptors();

    // Each function waits until the start of a session has come as far as its name says. The first
    // waits for nothing, so the connection is cut right after the hello.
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
    // The client above is a temporary and is gone at the end of its statement, so this session
    // asks for a display while the host may still be removing the last one.
    wholeSession();
    EXPECT_TRUE(waitUntil(isClean));
    // Fewer than before is fine, more is a leak. The wait gives threads that are ending time to do
    // so.
    EXPECT_TRUE(waitUntil([&] { return host->threads() <= threads && host->descriptors() <= descriptors; }))
        << host->threads() << " threads, from " << threads << "; " << host->descriptors() << " descriptors, from "
        << descriptors;
}

TEST_F(SystemOnDesktop, ThePrivacyScreenOutlivesEitherProcess) {
    test::hostDefaults().set("wendrel.hidePhysicalDisplayOutput", true);
    // The ramp is uneven so that putting back a standard one would not pass for restoring the
    // user's.
    const test::Ramp ramp = test::writeUnevenRamp(0);
    start();
    Painter painter;
    painter.paintColorBars();

    // The host comes last because it is started once, before the loop. After the guard's death the
    // same host must serve a second session, and this time a guard must survive it.
    for (const char* victim : {"WendrelPrivacyG", "wendrel-host"}) {
        SCOPED_TRACE(victim);
        // Clears the lock of the round before. With the confirmation withheld, the time between
        // asking for the lock and having it can be observed.
        test::steerLocker("Unlock");
        test::steerLocker("WithholdConfirmation");
        const auto client = connect();
        EXPECT_TRUE(waitUntil([&] { return showsColorBars(); }));
        const int requests = test::lockRequests();

        const bool isHost = victim == std::string("wendrel-host");
        const std::string hostID = std::to_string(host->process().id());
        ::kill(std::stoi(isHost ? hostID : test::runCommand({"pgrep", "--parent", hostID, victim}).output), SIGKILL);
        // A dead host just drops the connection, while one that lost its guard is still there to
        // give a reason.
        EXPECT_EQ(client->control().refusal(), isHost ? "closed" : "capture");
        EXPECT_TRUE(waitUntil([&] { return test::lockRequests() > requests; }));
        // The lock has been requested but not confirmed, so the display must still be black. The
        // user's ramp may return only after "Confirm".
        EXPECT_TRUE(test::rampIsBlack(0));
        test::steerLocker("Confirm");
        EXPECT_TRUE(waitUntil([&] { return test::readRamp(0) == ramp; }));
    }
    // The last victim was the host itself, so TearDown must not find it and expect an orderly
    // exit.
    host.reset();
}

// Both programs dead leaves nobody to show the displays again but the next host, and it may do so only behind a lock.
TEST_F(SystemOnDesktop, DisplaysThatBothProcessesLeftBlackComeBackBehindTheLockAtTheNextStart) {
    test::hostDefaults().set("wendrel.hidePhysicalDisplayOutput", true);
    const test::AudioServerProcess drivers;
    const std::string layout = monitors(), sound = soundDevices();
    // The host is the test's own child and is reaped through its handle. The guard is not, so its
    // end has to be polled for.
    const auto kill = [&](pid_t process) {
        ::kill(process, SIGKILL);
        if (process == host->process().id()) {
            EXPECT_TRUE(host->process().wait(test::patience).has_value());
            return;
        }
        EXPECT_TRUE(waitUntil([&] { return hasEnded(process); }));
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
        // Looked up while the host is alive, since the search goes by parent.
        const pid_t guard = guardOf(hostProcess).value();

        // The second dies while it stands in for the first, once it has asked for the lock.
        int requests = test::lockRequests();
        kill(guardFirst ? guard : hostProcess);
        EXPECT_TRUE(waitUntil([&] { return test::lockRequests() > requests; }));
        kill(guardFirst ? hostProcess : guard);
        host.reset();
        EXPECT_TRUE(test::rampIsBlack(0));

        if (lockedBeforeTheStart) test::steerLocker("Confirm");
        // Counted afresh, so that the request made before the second kill is not taken for one by
        // the new host.
        requests = test::lockRequests();
        start();
        if (!lockedBeforeTheStart) {
            EXPECT_TRUE(waitUntil([&] { return test::lockRequests() > requests; }));
            EXPECT_TRUE(test::rampIsBlack(0)) << "shown before the lock was confirmed";
            test::steerLocker("Confirm");
        }
        // The ramp comes back plain and not as the uneven one written above, because the process
        // that knew the user's values is dead.
        EXPECT_TRUE(waitUntil([&] { return isPlain(test::readRamp(0)); }));
        EXPECT_EQ(monitors(), layout);
        EXPECT_EQ(soundDevices(), sound);
        stop();
    }
}

// Whatever the moment, from the hello through the running session, and whether the guard dies too, before the host
// or after it.
TEST_F(SystemOnDesktop, AHostKilledAtAnyMomentOfASessionLeavesTheDesktopAsItWasAfterItsNextStart) {
    test::hostDefaults().set("wendrel.hidePhysicalDisplayOutput", true);
    const test::AudioServerProcess drivers;
    const std::string map = test::keyboardMap(), layout = outputs(), monitorsBefore = monitors(),
                      sound = soundDevices();
    start();
    // Taken after the first start, so whatever the host writes when it starts belongs to the
    // baseline.
    const std::string files = storedFiles();
    test::XApplication application;

    struct Desktop {
        // Held as a word, so a failed comparison prints "black" or "plain" and not a long list of
        // numbers.
        std::string ramp;
        bool held;
        std::string keyboard, layout, sound, files;
        bool operator==(const Desktop&) const = default;
    };
    // Captured by reference below, so `rampSeen` compares with the ramp of the current round.
    test::Ramp userRamp;
    const auto rampSeen = [&] {
        const test::Ramp ramp = test::readRamp(0);
        if (ramp == userRamp) return "the user's";
        if (std::ranges::count(ramp, 0) == std::ssize(ramp)) return "black";
        return isPlain(ramp) ? "plain" : "another";
    };
    const auto look = [&] {
        return Desktop{rampSeen(),   application.anythingHeld(), test::keyboardMap(), outputs(), soundDevices(),
                       storedFiles()};
    };

    // The last name is no stage but their number, 7, and `fates` below is likewise 3.
    enum Stage { hello, audioSwitch, blackout, virtualDisplay, reply, running, ending, stages };
    const char* stageNames[] = {"hello", "audio switch", "blackout", "virtual display", "reply", "running", "end"};
    // So that the moments fall before the next stage as well as after it.
    const unsigned maximumDelays[] = {400, 40, 100, 100, 200, 0, 800};
    // The hello needs no wait, and the running and ending stages are reached by a full client in
    // the loop, so these fall to the default.
    const auto reached = [&](Stage stage, test::ControlClient& client) {
        switch (stage) {
        case audioSwitch:
            return waitUntil([] { return test::pactl({"get-default-sink"}) == platform::virtualOutput::uid; });
        case blackout: return waitUntil([] { return test::rampIsBlack(0); });
        case virtualDisplay: return waitUntil([&] { return monitors() != monitorsBefore; });
        case reply: return !client.expect(PacketKind::hello).empty();
        default: return true;
        }
    };

    std::mt19937 random(11);
    // Rounds whose kill left something for the next start to undo, and those that caught input in flight: a round
    // that left the desktop as it was tests nothing. Of 273 rounds measured, as released and under both sanitizers,
    // every one left something, and 1 of the 78 with input left none held or bound, so the bounds leave a third of
    // the rounds, and half of those with input, to moments that come too early or too late.
    constexpr int leastToUndo = 14, leastInputCaught = 3;
    // There are 7 * 3 = 21 rounds, so 14 leaves 7 to spare. Input is sent in 2 * 3 = 6 of them, so
    // 3 leaves the other half.
    int toUndo = 0, inputCaught = 0;
    enum GuardFate { spared, killedFirst, killedAfter, fates };
    // Every stage meets every fate of the guard once.
    for (int round = 0; round < int{stages} * fates; ++round) {
        // Round 9, for example, has stage 9 % 7 = 2, the blackout, and fate 9 / 7 = 1, the guard
        // killed first.
        const auto stage = static_cast<Stage>(round % stages);
        const auto guardFate = static_cast<GuardFate>(round / stages);
        const auto guardGap = std::chrono::milliseconds(random() % 500);
        std::string moment = stageNames[stage];
        userRamp = test::writeUnevenRamp(0);
        test::steerLocker("Unlock");
        // Or it takes its time. Answered, a session that ends in order, or whose guard died first, is torn down
        // meanwhile.
        const bool lockerAnswers = stage == ending || random() % 3 == 0;
        // From 0 to 0.297 s. A draw of 50 gives 0.15.
        const double answerTime = 0.3 * (random() % 100) / 100;
        if (lockerAnswers) {
            test::steerLocker("DelayConfirmation", {fmt::format("{:.2f}", answerTime)});
            moment += fmt::format(" (the lock comes {:.2f} s after each request)", answerTime);
        } else {
            test::steerLocker("WithholdConfirmation");
        }
        // Counted before the session begins, so a request by the old guard counts as well as one
        // by the next host.
        const int requests = test::lockRequests();

        // The early stages use a bare control client that can stop halfway through the start, the
        // late ones a full session. Both live outside the branch so that the connection outlasts
        // the kill.
        std::optional<test::ControlClient> starting;
        std::unique_ptr<SessionClient> client;
        if (stage == running || stage == ending) {
            client = connect(onVirtualDisplay());
            if (random() % 2) client->report({.microphoneAllowed = true});
            for (int i = 0; i < 40; ++i) client->send(anyInput(random));
            const std::size_t events = 1 + random() % 30;
            moment += fmt::format(", {} input events", events);
            std::size_t arrived = 0;
            waitUntil([&] { return (arrived += application.takeEvents().size()) >= events; }, 5s);
            // Ends the session in order, and the kill then falls somewhere in its teardown.
            if (stage == ending) client.reset();
        } else {
            starting.emplace(*loop, HostProcess::endpoint, test::deviceKey(device));
            starting->authenticate(device);
            starting->wire()->sendJSON(PacketKind::hello, onVirtualDisplay().hello);
            ASSERT_TRUE(reached(stage, *starting)) << stageNames[stage];
        }
        // A maximum of 0 means no wait, and the test also keeps it from being used as a divisor.
        if (maximumDelays[stage] > 0) {
            // The moment itself is drawn, so this wait alone is by the clock.
            const auto after = std::chrono::milliseconds(random() % maximumDelays[stage]);
            moment += fmt::format(" + {} ms", after.count());
            test::runFor(*loop, after);
        }

        const pid_t hostProcess = host->process().id();
        // Also empty when the session has not come far enough to have a guard. Such a round goes
        // on as if the guard were spared.
        const std::optional<pid_t> guard = guardFate == spared ? std::nullopt : guardOf(hostProcess);
        if (guard) {
            moment +=
                fmt::format(", the guard {} ms {}", guardGap.count(), guardFate == killedFirst ? "before" : "after");
        }
        if (guard && guardFate == killedFirst) {
            ::kill(*guard, SIGKILL);
            test::runFor(*loop, guardGap);
        }
        host->process().signal(SIGKILL);
        ASSERT_TRUE(host->process().wait(test::patience).has_value());
        if (guard && guardFate == killedAfter) {
            test::runFor(*loop, guardGap);
            ::kill(*guard, SIGKILL);
        }
        if (guard) {
            EXPECT_TRUE(waitUntil([&] { return hasEnded(*guard); }));
        }
        host.reset();
        starting.reset();
        client.reset();
        // A spared guard is still at work here, so this is a glimpse of the state and not
        // necessarily its last one.
        const Desktop left = look();
        toUndo += left != Desktop{"the user's", false, map, layout, sound, files};
        inputCaught += left.held || left.keyboard != map;
        moment += fmt::format("; it left the ramp {}{}{}{}{}", left.ramp, left.held ? ", input held" : "",
                              left.keyboard != map ? ", codes bound" : "", left.layout != layout ? ", a display" : "",
                              left.sound != sound ? ", the sound moved" : "");
        SCOPED_TRACE(moment);

        // Nobody but the guard knows the user's ramp, and it may lift a blackout only behind the lock.
        const bool leftBlack = left.ramp == "black";
        // The user's ramp is lost only if the screen is black and the guard was killed. In the
        // other cases it was never replaced, or was already restored, or a living guard can still
        // restore it.
        const Desktop asItWas{leftBlack && guard ? "plain" : "the user's", false, map, layout, sound, files};
        // This host also serves the next round, which kills it in turn.
        start();
        // One that answers by itself has confirmed every request.
        bool confirmed = lockerAnswers, shownUnlocked = false;
        EXPECT_TRUE(waitUntil([&] {
            // The ramp is read before the lock is confirmed in the same pass, so light that
            // follows the confirmation is not counted as shown too early.
            if (leftBlack && !confirmed && !test::rampIsBlack(0)) shownUnlocked = true;
            if (!confirmed && test::lockRequests() > requests) {
                test::steerLocker("Confirm");
                confirmed = true;
            }
            return look() == asItWas;
        }));
        EXPECT_FALSE(shownUnlocked);
        // After a wait that ran out, comparing field by field names the part of the desktop that
        // did not come back.
        const Desktop now = look();
        EXPECT_EQ(now.ramp, asItWas.ramp);
        EXPECT_EQ(now.held, asItWas.held);
        EXPECT_EQ(now.keyboard, asItWas.keyboard);
        EXPECT_EQ(now.layout, asItWas.layout);
        EXPECT_EQ(now.sound, asItWas.sound);
        EXPECT_EQ(now.files, asItWas.files);
    }
    EXPECT_GE(toUndo, leastToUndo) << "rounds of " << int{stages} * fates << " whose kill left something to undo";
    EXPECT_GE(inputCaught, leastInputCaught) << "rounds that caught input held or bound";
}

TEST(ProbeOnDesktop, RunsTheDemonstration) {
    const std::string picture = std::filesystem::temp_directory_path() / "session.png";
    // The probe brings up what it needs by itself, as this test has no fixture and starts no host.
    const test::CommandResult result =
        test::runCommand({test::builtProgram("wendrel-probe"), "demo", picture}, {}, 120s);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.output, testing::HasSubstr("0 not decodable"));
    // Checks that the picture was written as a readable image with the size of the whole physical
    // display.
    EXPECT_EQ(test::runCommand({"identify", "-format", "%wx%h", picture}).output, "1920x1080");
}

}  // namespace
}  // namespace wendrel

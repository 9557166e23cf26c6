/*
 * Runs whole sessions between a real host and a test client, from the hello through video, input
 * and session controls to the end. Most tests connect, change one thing and then read the
 * published HostState or the reason with which the client was refused. Tests that depend on
 * timeouts or exact dates use a manual queue, and the others turn a real event loop. Between
 * sessions, becomesIdle() shows that the previous one has been cleared away.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>

#include "base/text.h"
#include "platform/displays.h"
#include "platform/linux/xdg.h"
#include "platform/screen_source.h"
#include "support/desktop/x_application.h"
#include "support/host/host_process.h"
#include "support/host/local_host.h"
#include "support/input_encoding/input_encoding.h"
#include "support/literals.h"
#include "support/manual_queue.h"

namespace wendrel::host {
namespace {

using Menu = wire::SessionMenuState;
using test::keyInput;
using test::SessionClient;
using testing::Optional;
using wire::PacketKind;

constexpr int keyA = 4;
constexpr int leftShift = 225;

// Joins the text of all diagnostics files. The error code makes a folder that does not exist count
// as empty instead of throwing, and a file that cannot be read adds nothing.
std::string diagnosticsText() {
    std::string text;
    std::error_code absent;
    for (const auto& file : std::filesystem::directory_iterator(
             platform::xdgFolders().applicationSupport / "WendrelHostDiagnostics", absent)) {
        text += readFile(file).value_or("");
    }
    return text;
}

// A screen that can be told to withhold its permission, or to fail.
class UnreliableScreen final : public platform::ScreenSource {
public:
    // Must be set before the host asks for displays or a stream, as both calls go straight through
    // it. The test below fills it while the desktop is being set up.
    std::shared_ptr<platform::ScreenSource> real;
    // Atomic, so a test may flip them while another thread reads them.
    std::atomic<bool> allowed = true, failing = false;

    bool isAllowed() override { return allowed; }
    std::vector<platform::DisplayID> shareableDisplays() override { return real->shareableDisplays(); }
    Handle stream(const platform::ScreenStreamConfiguration& configuration, Handlers handlers) override {
        // Thrown before the real screen is asked, so no stream is left running behind the failure.
        if (failing) throw Error("Test", 7);
        return real->stream(configuration, std::move(handlers));
    }
};

TEST(SessionOnDesktop, EachRefusalHasItsReasonAndLeavesNothingBehind) {
    const auto screen = std::make_shared<UnreliableScreen>();
    // The exchange puts the double into the desktop and hands the original screen to the double in
    // one step.
    test::LocalHost host(std::make_shared<EventLoop>(),
                         [&](platform::Desktop& desktop) { screen->real = std::exchange(desktop.screen, screen); });
    const identity::DeviceCredential device = host.registerDevice();
    // Each case spoils one part of an otherwise acceptable request. The last one shows that
    // extreme numbers, such as a maximum width of -1 or a frame rate of 0, are no reason to
    // refuse.
    const std::pair<const char*, std::function<void(wire::ClientHello&)>> cases[] = {
        {"videoEngine", [](auto& hello) { hello.videoEngine = "wendrel-video-v2"; }},
        {"videoEngine", [](auto& hello) { hello.codecs = {wire::VideoCodec::hevc}; }},
        {"videoEngine", [](auto& hello) { hello.preferredCodec.reset(); }},
        {"screenPermission", [&](auto&) { screen->allowed = false; }},
        {"virtualDisplay",
         [](auto& hello) {
             hello.display = {"screen", "", 639, 480};
         }},
        {"capture", [&](auto&) { screen->failing = true; }},
        {"accepted",
         [](auto& hello) { hello.videoBitrate = INT64_MAX, hello.maximumWidth = -1, hello.maximumFrameRate = 0; }},
    };
    for (const auto& [reason, spoil] : cases) {
        // Both flags are set back for each case. Otherwise the withheld permission would carry
        // over, and the "virtualDisplay" case could be refused for "screenPermission".
        screen->allowed = true;
        screen->failing = false;
        test::SessionOptions options;
        spoil(options.hello);
        EXPECT_EQ(test::outcomeOf([&] { host.connect(device, options); }), reason);
        EXPECT_TRUE(host.becomesIdle()) << reason;
    }
    // None of these sessions asked for diagnostics, so none may have written any.
    EXPECT_EQ(diagnosticsText(), "");

    const auto client = host.connect(device);
    client->closeMediaConnection();
    EXPECT_EQ(client->control().refusal(), "media");
}

TEST(SessionOnDesktop, ADesktopThatCannotBeControlledIsTheFirstReason) {
    // A second X server without the XTEST extension, through which input is injected. It prints
    // its display number followed by a newline, so waiting for the newline ensures that the whole
    // number is there: "5" and a newline become ":5".
    const test::BackgroundCommand server(
        {"Xvfb", "-displayfd", "1", "-nolisten", "unix", "-noreset", "-extension", "XTEST"});
    ASSERT_TRUE(test::waitUntil([&] { return server.output().ends_with('\n'); }));
    ::setenv("DISPLAY", (":" + std::to_string(std::stoi(server.output()))).c_str(), 1);

    test::LocalHost host;
    EXPECT_TRUE(host.state().showSetup());
    test::SessionOptions options;
    // The hello is spoiled as well, yet the answer is "accessibility", so the check for control
    // comes before the check of the video engine.
    options.hello.videoEngine.reset();
    EXPECT_EQ(test::outcomeOf([&] { host.connect(host.registerDevice(), options); }), "accessibility");
}

TEST(SessionOnDesktop, TroubleWithAChannelIsAnnounced) {
    if (environmentValue("WENDREL_DESKTOP_NAMESPACES") != "1") GTEST_SKIP() << "needs the fixed ports to itself";
    // Both ports are taken before the host starts, which forces it onto the alternative
    // connections named in the warning.
    const FileDescriptor audioPort = test::occupyUdpPort(wire::WendrelPorts::audio);
    const FileDescriptor inputPort = test::occupyUdpPort(wire::WendrelPorts::input);
    test::LocalHost host(std::make_shared<EventLoop>(), {}, wire::WendrelPorts::control);
    const auto client = host.connect(host.registerDevice());
    EXPECT_EQ(
        host.state().networkWarning(),
        "Audio is using an alternative connection.\nKeyboard and pointer input is using an alternative connection.");
    EXPECT_EQ(host.state().audioRouteError(), "Install Wendrel Audio from Wendrel's Mac settings.");

    // The client's video port closes under the stream.
    ASSERT_TRUE(host.runUntil([&] { return client->videoStatistics().delivered > 0; }));
    client->closeMediaPorts();
    // The resync asks for fresh video, so the host has something to send to the closed port and
    // meets the failure.
    client->control().wire()->send(PacketKind::videoResync);
    EXPECT_EQ(client->control().refusal(), "videoUDP");
}

TEST(SessionOnDesktop, NoVideoFlowsUntilTheMediaPathIsConfirmedInTime) {
    const auto queue = std::make_shared<test::ManualQueue>();
    test::LocalHost host(queue);
    SessionClient client(*queue, host.endpoint(), host.registerDevice());
    client.openMedia();
    client.control().wire()->sendJSON(PacketKind::mediaReady, wire::MediaSelection{"tcp"});
    // Ten rounds of one second each, with the menu alternating between shown and hidden so that
    // every report changes the state. As the client is heard from throughout, the refusal cannot
    // be put down to silence.
    for (int second = 0; second < 10; ++second) {
        // A report that shows in the state is a sign of life that has surely arrived.
        client.report({.showMenu = second % 2 == 0});
        ASSERT_TRUE(host.runUntil([&] { return host.state().remoteMenuVisible() == (second % 2 == 0); }));
        test::runFor(*queue, 50ms);
        queue->advance(1s);
    }
    EXPECT_EQ(client.control().refusal(), "media");
    // Counts every video packet the client received, so even one sent before the refusal would
    // fail the test.
    EXPECT_EQ(client.videoStatistics().packets, 0);
}

TEST(SessionOnDesktop, OnlyTheClientsReportMovesAControl) {
    test::LocalHost host;
    test::SessionOptions options;
    // The host answers in this language, which is why the failure message further down is Korean.
    // It says that the client's change could not be confirmed.
    options.hello.applicationLanguage = "ko";
    const auto client = host.connect(host.registerDevice(), options);
    const HostState& state = host.state();

    host->setRemoteHideCursor(true);
    EXPECT_FALSE(state.controlRequestID()) << "before the first report";
    client->report({.showMenu = true, .playAudio = true});
    ASSERT_TRUE(host.runUntil([&] { return state.remoteAudioEnabled() == true; }));

    // A request leaves the published value alone. The value changes when the client's report comes
    // back, which also clears the request ID.
    host->setRemoteAudioEnabled(false);
    host->setRemoteKeyboard(true);
    EXPECT_EQ(state.remoteAudioEnabled(), true);
    EXPECT_EQ(client->control().expect<Menu>(PacketKind::sessionMenu).playAudio, false);
    ASSERT_TRUE(host.runUntil([&] { return !state.controlRequestID(); }));
    EXPECT_EQ(state.remoteAudioEnabled(), false);
    EXPECT_FALSE(state.remoteControls().value().keyboard) << "a second change is dropped";

    // Now the client never confirms, so the request has to end by itself and leave the error
    // message behind.
    client->ignoreRequests(true);
    host->setRemotePointerLock(true);
    client->report({.showMenu = false});
    ASSERT_TRUE(host.runUntil([&] { return !state.controlRequestID(); }));
    const std::string failure = "클라이언트의 변경을 확인하지 못했습니다. 다시 시도하세요.";
    EXPECT_EQ(state.sessionControlError(), failure);
    // This report answers no request, and none is pending. Taking the two missing IDs for a match
    // would count it as a confirmation and clear the error.
    client->report({.showMenu = true});
    ASSERT_TRUE(host.runUntil([&] { return state.remoteMenuVisible() == true; }));
    EXPECT_EQ(state.sessionControlError(), failure) << "two absent ids do not match";
}

TEST(SessionOnDesktop, TheCapsLockPreferenceIsKeptPerClient) {
    test::LocalHost host;
    test::XApplication application;
    // One identity is registered twice below, so the preference has to be found by client and not
    // by the credential of a single registration.
    const test::ClientIdentity tablet;
    auto client = host.connect(host.registerDevice(tablet));
    client->report({.capsLockSwitchLanguage = true, .capsLockKeyEvents = true});
    // The first report of a session is what is kept: this later false does not replace the earlier
    // true, and the next session is asked for true.
    client->report({.showMenu = true, .capsLockSwitchLanguage = false, .capsLockKeyEvents = true});
    ASSERT_TRUE(host.runUntil([&] { return host.state().remoteMenuVisible() == true; }));

    client = host.connect(host.registerDevice(tablet));
    client->report({.capsLockKeyEvents = true});
    // Compares the whole message, so the request may carry the remembered preference and nothing
    // else.
    EXPECT_EQ(client->control().expect<Menu>(PacketKind::sessionMenu), (Menu{.capsLockSwitchLanguage = true}));
    client->send(keyInput(57, true));
    std::vector<std::string> events;
    // The events may come in several batches, so they are gathered until at least four are there.
    // The key reaches the application as space with control, and caps lock itself stays off.
    ASSERT_TRUE(host.runUntil([&] {
        for (const std::string& event : application.takeEvents()) events.push_back(event);
        return events.size() >= 4;
    }));
    EXPECT_THAT(events, testing::Contains("+space control"));
    EXPECT_FALSE(application.capsLocked());
}

TEST(SessionOnDesktop, ControlEndsAtOnceWhenTheUserEndsIt) {
    test::LocalHost host;
    test::XApplication application;
    // Three ways for the user to end control. "stop" stands last because the loop has no step that
    // starts the host again.
    const std::pair<const char*, std::function<void(const Uuid&)>> endings[] = {
        {"disconnect", [&](const Uuid&) { host->disconnectSession(); }},
        {"revoke", [&](const Uuid& id) { host->revokeDevice(id); }},
        {"stop", [&](const Uuid&) { host->stop(); }},
    };
    for (const auto& [why, end] : endings) {
        // A new device for each round, since the "revoke" round makes its own unusable.
        const identity::DeviceCredential device = host.registerDevice();
        const auto client = host.connect(device);
        // Leaves a key held down, so the end of the session has something to release. Without that
        // release, the key would stay pressed in the user's application.
        client->send(keyInput(leftShift, true, 1));
        ASSERT_TRUE(host.runUntil([&] { return application.anythingHeld(); })) << why;

        end(device.id);
        // The loop is not turned here, so only what happened inside the call counts.
        EXPECT_TRUE(test::waitUntil([&] { return !application.anythingHeld(); })) << why;
        // A key sent after the end must not reach the application, which the empty typedText
        // confirms. The refusal may still be on its way when it is sent.
        client->send(keyInput(keyA, true));
        // The cast to std::string makes this compare the text; two plain pointers would be
        // compared by address.
        EXPECT_EQ(client->control().refusal(), why == std::string("revoke") ? "revoked" : "closed");
        EXPECT_TRUE(host.becomesIdle()) << why;
        EXPECT_EQ(application.typedText(), "") << why;
    }
}

TEST(SessionOnDesktop, TheClientMayAnswerADisconnectAndMayReplaceItsSession) {
    const auto queue = std::make_shared<test::ManualQueue>();
    test::LocalHost host(queue);
    const identity::DeviceCredential device = host.registerDevice();
    const auto first = host.connect(device);
    // The same device connects again while its first session still runs. The newcomer wins, the
    // first client is closed, and the media key must not be reused.
    const auto second = host.connect(device);
    EXPECT_EQ(first->control().refusal(), "closed");
    EXPECT_NE(first->info().media.value().key, second->info().media.value().key);
    // The manual clock stands still unless advanced, so the recorded time can be compared exactly.
    EXPECT_THAT(host.state().activeDevice().value().lastConnected, Optional(queue->date()));

    host->disconnectSession();
    // Asking twice must send one sessionEnd: the first is consumed below, and take() must then
    // find no other.
    host->disconnectSession();
    second->control().expect(PacketKind::sessionEnd);
    // The client's answer completes the disconnect. The clock is never advanced here, so the host
    // cannot have got there by a timeout.
    second->control().wire()->send(PacketKind::sessionEnd);
    EXPECT_TRUE(host.becomesIdle());
    EXPECT_FALSE(second->control().take(PacketKind::sessionEnd));
    EXPECT_FALSE(host.state().disconnectingSession());
    EXPECT_EQ(host.state().status(), "Client disconnected. Ready to reconnect.");
}

TEST(SessionOnDesktop, TheVirtualDisplayTakesTheRememberedModeWhileItIsOffered) {
    test::LocalHost host;
    host->setMirrorHardware(false);
    const test::ClientIdentity tablet;
    const identity::DeviceCredential device = host.registerDevice(tablet);
    const platform::DisplayID physical = host.state().selectedDisplay();
    // Stores a mode under an ID together with the pixel size of the client's screen, so the same
    // ID can hold one mode for each size.
    const auto remember = [&](const std::string& id, int width, int height, const wire::DisplayModeSnapshot& mode) {
        wire::RememberedDisplayStore::save(mode, host->defaults(),
                                           wire::RememberedDisplayStore::key(id, width, height));
    };
    remember("legacy", 2732, 2048, {1024, 768, 2048, 1536});
    // Stored under the tablet's own ID, while the profile below calls itself "screen". The host
    // has to pass over 777x555, because that mode is not offered.
    remember(tablet.clientID.text(), 1600, 1200, {777, 555, 777, 555, 60});

    // The first case gets its stored mode. The others fall back to the client's own size at two
    // pixels per point: 1600x1200 gives 800x600, and 1179x1001 is first cut to the even 1178x1000,
    // which gives 589x500 although the profile states a scale of 3.
    const struct {
        const char* why;
        wire::ClientDisplayProfile profile;
        const char* expected;
    } cases[] = {
        {"remembered under the client's own id", {"legacy", "", 2732, 2048, 2}, "1024x768 at 2048x1536"},
        {"no longer offered", {"screen", "", 1600, 1200, 2}, "800x600 at 1600x1200"},
        {"odd pixels", {"screen", "", 1179, 1001, 3}, "589x500 at 1178x1000"},
    };
    for (const auto& [why, profile, expected] : cases) {
        test::SessionOptions options;
        options.hello.display = profile;
        {
            // Lives only in this block, so its destruction ends the session. The host must then
            // remove the virtual display and select the physical one again.
            const SessionClient client(host.loop(), host.endpoint(), device, options);
            const wire::SessionInfo& info = client.info();
            EXPECT_EQ(
                fmt::format("{}x{} at {}x{}", info.pointWidth, info.pointHeight, info.pixelWidth, info.pixelHeight),
                expected)
                << why;
            EXPECT_EQ(info.virtualDisplay, true);
        }
        ASSERT_TRUE(host.becomesIdle());
        EXPECT_EQ(host.state().selectedDisplay(), physical);
        EXPECT_FALSE(host.state().virtualActive());
    }
    // Three sizes were connected and three modes are now stored under the tablet's ID, though the
    // test saved only one there. The sessions therefore store the mode they used, including the
    // one first found under "legacy".
    EXPECT_EQ(wire::RememberedDisplayStore::modes(host->defaults(), tablet.clientID.text()).size(), 3u);
}

TEST(SessionOnDesktop, ASessionThatAsksLeavesItsDiagnostics) {
    test::LocalHost host;
    test::SessionOptions options;
    options.hello.videoDiagnostics = true;
    auto client = host.connect(host.registerDevice(), options);
    // Kept before the client is destroyed, because the diagnostics are searched for it afterwards.
    const std::string session = client->info().videoTraceID.value().text();

    // Statistics come only while frames do.
    ASSERT_TRUE(host.runUntil([&] {
        // Asks for a resync in both forms, with and without a payload, and repeats this until the
        // host has published statistics with accepted packets.
        client->control().wire()->send(PacketKind::videoResync, "0100000000"_hex);
        client->control().wire()->send(PacketKind::videoResync);
        test::runFor(host.loop(), 200ms);
        return host.state().videoStatistics() && host.state().videoStatistics()->senderAcceptedPackets > 0;
    }));
    // Destroying the client ends the session, which lets the closing entries such as
    // controlClosureReason be written.
    client.reset();
    ASSERT_TRUE(host.becomesIdle());
    for (const char* part : {"sessionStart", "\"sample\"", "\"resync\"", "pipelinePulse", "inputGapMS",
                             "controlClosureReason", session.c_str()}) {
        // Polled, because the files may be completed shortly after the host has become idle.
        EXPECT_TRUE(test::waitUntil([&] { return diagnosticsText().find(part) != std::string::npos; })) << part;
    }
    // The digit must be 1 to 9, so a count of zero does not pass: the resyncs above must have been
    // counted as recovery requests.
    EXPECT_THAT(diagnosticsText(), testing::ContainsRegex("\"senderRecoveryRequests\":[1-9]"));
}

}  // namespace
}  // namespace wendrel::host

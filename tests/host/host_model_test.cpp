/*
 * Checks the host model outside a streaming session: its settings, its refusal to listen, the
 * wallpaper it publishes and its choice of display. Settings and registry faults are planted in
 * storage before a model starts, and a second model in the same test shows what was kept. The
 * wallpaper and display tests pass in a manual queue, so delayed work runs when the test advances
 * the clock.
 */
#include <gmock/gmock.h>

#include "base/socket.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/xdg.h"
#include "support/desktop/desktop_controls.h"
#include "support/host/host_process.h"
#include "support/host/local_host.h"
#include "support/manual_queue.h"

namespace wendrel::host {
namespace {

using testing::HasSubstr;
using testing::Optional;
using wire::PacketKind;

TEST(HostModelOnDesktop, SettingsHaveTheirDefaultsAndSurviveARestart) {
    platform::UserDefaults defaults = test::hostDefaults();
    // Each stored value is unusable for its key. The checks below expect the default instead: a
    // width of 3200 for "wide", exclusive audio still on for "NO", and a proper host ID that the
    // next start finds again.
    defaults.set("wendrel.maxWidth", std::string("wide"));
    defaults.set("wendrel.exclusiveAudio", std::string("NO"));
    defaults.set("wendrel.deviceID", std::string("not an id"));
    // Settings that are off by default are negated here, so the list is all true with defaults and
    // all false once each has been switched. A setting added to the list needs the same treatment,
    // and a call to its setter below.
    const auto switches = [](const HostState& state) {
        return std::vector{state.exclusiveAudio(),
                           state.automaticVirtual(),
                           state.mirrorHardware(),
                           !state.launchHidden(),
                           !state.captureWindowShadows(),
                           !state.hidePhysicalDisplays(),
                           !state.directConnectionsEnabled(),
                           !state.launchAtLogin()};
    };

    // Declared outside the block because the first host must be gone before the second starts;
    // what the second knows can then come only from storage.
    Uuid hostID;
    {
        test::LocalHost host;
        EXPECT_THAT(switches(host.state()), testing::Each(true));
        EXPECT_EQ(host.state().maxWidth(), 3200);
        EXPECT_EQ(host.state().status(), "Ready for client connections.");
        EXPECT_FALSE(host.state().showSetup());
        hostID = host.registerDevice().hostID;
        EXPECT_EQ(host.state().code(), "");

        host->setExclusiveAudio(false);
        host->setAutomaticVirtual(false);
        host->setMirrorHardware(false);
        host->setLaunchHidden(true);
        host->setCaptureWindowShadows(true);
        host->setScreenPrivacy(true);
        host->setDirectConnectionsEnabled(true);
        host->setLogin(true);
    }
    test::LocalHost host;
    EXPECT_THAT(switches(host.state()), testing::Each(false));
    // Away from the standard port, devices are not the user's and do not last.
    EXPECT_TRUE(host.state().registeredDevices().empty());
    EXPECT_EQ(host.registerDevice().hostID, hostID);
}

TEST(HostModelOnDesktop, SaysWhyItDoesNotListen) {
    const auto loop = std::make_shared<EventLoop>();
    {
        // Holds the control port so that the model cannot listen on it. The socket is released
        // with this block, which leaves the damaged registry as the only obstacle for the second
        // model.
        const FileDescriptor occupant = listenTcpEverywhere(wire::WendrelPorts::control);
        HostModel model(loop, platform::makeLinuxDesktop(loop));
        model.activate();
        EXPECT_FALSE(model.state().running() || model.state().busy());
        EXPECT_THAT(model.state().status(), HasSubstr("49499"));
        model.beginRegistration();
        EXPECT_EQ(model.state().code(), "") << "a code that nothing listens for";
    }
    const Path registry = admission::DeviceAuthority::standardFile(platform::xdgFolders().applicationSupport);
    // An unfinished list cannot be parsed. The model must report that and leave the text as it is:
    // saving an empty list over it would lose the user's devices, hence the last check of the
    // file.
    replaceFile(registry, "[{");
    HostModel model(loop, platform::makeLinuxDesktop(loop));
    model.activate();
    model.beginRegistration();
    EXPECT_FALSE(model.state().running());
    EXPECT_EQ(model.state().code(), "");
    EXPECT_THAT(model.state().settingsError(), Optional(testing::StartsWith("Could not load registered devices: ")));
    EXPECT_EQ(model.state().status(), model.state().settingsError());
    EXPECT_EQ(readFile(registry), "[{");
}

TEST(HostModelOnDesktop, FollowsTheWallpaperAndSendsItInThePreview) {
    const auto queue = std::make_shared<test::ManualQueue>();
    test::LocalHost host(queue);
    // Waits until the first look at the wallpaper has ended, with an image or with a note, so that
    // the loop below compares against a settled value.
    ASSERT_TRUE(host.runUntil([&] { return host.state().wallpaperNote() || host.state().wallpaperImage(); }));

    const Path picture = std::filesystem::temp_directory_path() / "picture.png";
    test::runCommand({"gsettings", "set", "org.gnome.desktop.background", "picture-uri", "file://" + picture.native()});
    // Both pictures go to the same path and the desktop setting stays the same, so the blue round
    // passes only if the host notices a changed file and not just a changed path.
    for (const char* colour : {"xc:red", "xc:blue"}) {
        const std::optional<Bytes> before = host.state().wallpaperImage();
        test::runCommand({"convert", "-size", "64x48", colour, picture});
        EXPECT_TRUE(host.runUntil([&] {
            // Moves the clock on by a whole maintenance interval per turn, so the new picture is
            // found without a real wait.
            queue->advance(HostModel::maintenanceInterval);
            return host.state().wallpaperImage() && host.state().wallpaperImage() != before;
        })) << colour;
    }

    const identity::DeviceCredential device = host.registerDevice();
    test::ControlClient client(*queue, host.endpoint(), test::deviceKey(device));
    client.authenticate(device);
    client.wire()->sendJSON(PacketKind::hello, test::helloFor(wire::HelloMode::preview));
    EXPECT_EQ(client.expectPreview().wallpaper, host.state().wallpaperImage());
}

TEST(HostModelOnDesktop, KeepsTheSelectedDisplayOneThatExists) {
    const auto queue = std::make_shared<test::ManualQueue>();
    test::LocalHost host(queue);
    const platform::DisplayID main = host.state().selectedDisplay();

    test::addDisplay("DUMMY1");
    host->refresh();
    ASSERT_EQ(host.state().displays().size(), 2u);
    EXPECT_THAT(host.state().displays()[1].name, testing::EndsWith(" · 800×600"));
    host->selectDisplay(host.state().displays()[1].id);
    // The selected display disappears, and the refresh must fall back to the main one instead of
    // keeping an ID that no longer exists.
    test::removeDisplay("DUMMY1");
    host->refresh();
    EXPECT_EQ(host.state().selectedDisplay(), main);

    // A monitor that is removed again before its turn comes is never selected.
    host->toggleVirtual();
    // Cancels the first toggle before the queue has advanced. If the delayed selection still ran
    // in the next two seconds, it would pick a display that is gone.
    host->toggleVirtual();
    queue->advance(2s);
    EXPECT_EQ(host.state().selectedDisplay(), main);

    host->toggleVirtual();
    // The new display is selected by delayed work, so the checks hold only after the clock has
    // moved.
    queue->advance(2s);
    EXPECT_TRUE(host.state().virtualActive());
    EXPECT_NE(host.state().selectedDisplay(), main);
    EXPECT_EQ(host.state().status(), "Created a virtual Retina display.");
}

}  // namespace
}  // namespace wendrel::host

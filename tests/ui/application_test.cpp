// The real program, as its user meets it.
#include <gmock/gmock.h>

#include "admission/device_authority.h"
#include "base/text.h"
#include "platform/bundle.h"
#include "platform/linux/xdg.h"
#include "support/desktop/desktop_controls.h"
#include "support/file_server/file_server.h"
#include "support/host/host_process.h"
#include "support/screen_reader/screen_reader.h"
#include "support/service/https_server.h"
#include "support/session/session_client.h"
#include "updates/app_release.h"

namespace wendrel {
namespace {

using test::Element;
using test::HostProcess;
using test::runCommand;
using test::ScreenReader;
using test::SessionClient;
using test::waitUntil;
using testing::HasSubstr;

const std::string program = test::builtProgram("wendrel-host");

class ApplicationOnDesktop : public testing::Test {
protected:
    void TearDown() override {
        if (host) {
            EXPECT_EQ(host->quit(), 0);
        }
    }

    void start(std::vector<std::string> environment = {}) {
        TearDown();
        host.emplace(std::move(environment));
    }

    std::unique_ptr<SessionClient> connect(const identity::DeviceCredential& device) {
        auto client = std::make_unique<SessionClient>(*loop, HostProcess::endpoint, device);
        client->startMedia();
        return client;
    }

    // Empty until the tray has taken the item in. Without a window to name, xwininfo and import would wait for
    // somebody to click one, so a search that fails while a window vanishes under it finds nothing.
    static std::string trayItem() {
        const auto search = runCommand({"xdotool", "search", "--onlyvisible", "--class", "trayer"});
        const std::string tray(trimmed(search.output));
        if (search.status != 0 || tray.empty()) return {};
        const std::string tree = runCommand({"xwininfo", "-tree", "-id", tray}).output;
        for (const std::string_view line : split(tree, '\n')) {
            if (line.find("wendrel-host") != line.npos) return std::string(split(trimmed(line), ' ').front());
        }
        return {};
    }

    static bool trayIsRed() {
        const std::string item = trayItem();
        return !item.empty() && runCommand({"import", "-window", item, "-depth", "8", "txt:"}).output.find("#FF3B30") !=
                                    std::string::npos;
    }

    void openPopover() {
        ASSERT_TRUE(waitUntil([] { return !trayItem().empty(); }));
        // The tray may still be moving the item, and a window that comes or goes meanwhile closes the popover.
        const auto isOpen = [&] { return screen.shows("Open Wendrel Host"); };
        ASSERT_TRUE(waitUntil([&] {
            if (isOpen()) return true;
            runCommand({"xdotool", "mousemove", "--window", trayItem(), "10", "10", "click", "1"});
            return waitUntil(isOpen, 3s);
        }));
    }

    void awaitSwitch(const std::string& name, bool checked, bool enabled = true) {
        screen.find(name + " as expected", [&](const Element& element) {
            return element.name == name && element.role == ScreenReader::toggle && element.checked == checked &&
                   element.enabled == enabled;
        });
    }

    const std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
    ScreenReader screen;
    std::optional<HostProcess> host;
};

TEST_F(ApplicationOnDesktop, ANewUserRegistersConnectsAndRemovesADevice) {
    start();
    screen.find("Ready for client connections.");
    screen.click("Registered devices");
    screen.click("Register a device");
    const std::string code = screen.findLike("[0-9A-F]{24}").name;
    screen.findLike("Expires in 4:[0-5][0-9]");
    screen.click("Copy");
    std::string password;
    ASSERT_TRUE(waitUntil([&] {
        return (password = runCommand({"xclip", "-o", "-selection", "clipboard"}).output).size() == 16;
    }));
    EXPECT_FALSE(screen.shows(password));
    screen.click("Show");
    screen.find(password);

    const auto device = test::registerDevice(*loop, HostProcess::endpoint, code, password, {.name = "<b>x</b>"});
    screen.find("<b>x</b>");
    EXPECT_FALSE(screen.shows(code));
    EXPECT_FALSE(trayIsRed());

    auto client = connect(device);
    screen.find("Connected now");
    EXPECT_TRUE(waitUntil(trayIsRed));
    openPopover();
    screen.find("Mac output is also active");
    screen.find("Install Wendrel Audio from Wendrel's Mac settings.");
    screen.click("Disconnect");
    client->control().expect(wire::PacketKind::sessionEnd);
    screen.awaitGone("Open Wendrel Host");
    EXPECT_TRUE(waitUntil([] { return !trayIsRed(); }));

    ASSERT_TRUE(waitUntil([&] { return test::outcomeOf([&] { client = connect(device); }) == "accepted"; }));
    screen.find("Connected now");
    screen.click("Remove registration");
    screen.click("Cancel");
    screen.awaitGone("Cancel");
    EXPECT_FALSE(client->control().closed());
    screen.click("Remove registration");
    screen.find("Remove this device registration?");
    screen.click("Remove registration");
    EXPECT_EQ(client->control().refusal(), "revoked");
    screen.find("No devices registered yet.");
}

TEST_F(ApplicationOnDesktop, ARemoteSwitchMovesOnlyWhenTheClientConfirms) {
    const auto device = test::plantDevice();
    start();
    const auto client = connect(device);
    client->report({.hideCursor = false, .showStatistics = false, .microphoneAllowed = false});
    EXPECT_TRUE(waitUntil(trayIsRed));
    openPopover();
    awaitSwitch("Pointer lock", false, false);
    awaitSwitch("iPad microphone", false, false);
    screen.click("Hide remote cursor");
    awaitSwitch("Hide remote cursor", true);

    client->ignoreRequests(true);
    screen.click("Show connection statistics");
    screen.find("Could not confirm the client change. Please retry.");
    awaitSwitch("Show connection statistics", false);
}

TEST_F(ApplicationOnDesktop, ThePopoverShowsTheProgressOfAnUpload) {
    const auto device = test::plantDevice();
    start();
    const auto client = connect(device);
    client->report({});
    const test::TemporaryFolder folder;
    test::FileServer files(*client, folder.path());
    ASSERT_TRUE(waitUntil([] { return test::mountedDrive().has_value(); }));
    openPopover();
    screen.find("Wendrel · Documents");

    const test::BackgroundCommand copying({"dd", "if=/dev/zero", "bs=1MB", "count=60", "status=none",
                                           "of=" + (*test::mountedDrive() / "film.mov").string()});
    screen.find("Copying to client");
    screen.findLike("[0-9.]+ [KM]B / 60(\\.0)? MB");
    files.withdraw();
    screen.find("Share folder…");
    EXPECT_FALSE(screen.shows("film.mov"));
}

TEST_F(ApplicationOnDesktop, TheKeyboardChangesSettingsThatSurviveARestart) {
    const std::vector<std::string> switches{"Launch at login", "Start in the menu bar with the window hidden",
                                            "Show window shadows in the remote screen"};
    test::plantDevice();
    start();
    screen.find("Settings");
    screen.tabTo("Settings");
    ScreenReader::press({"space"});
    for (const std::string& name : switches) {
        screen.tabTo(name);
        ScreenReader::press({"space"});
        awaitSwitch(name, true);
    }
    ScreenReader::press({"ctrl+q"});
    EXPECT_EQ(host->process().wait(test::patience), 0);

    start();
    openPopover();
    screen.awaitGone("Settings");
    // The hidden window may still come and go after the popover opened, which closes it again.
    ASSERT_TRUE(waitUntil([&] {
        openPopover();
        if (screen.shows("Open Wendrel Host")) screen.click("Open Wendrel Host");
        return waitUntil([&] { return screen.shows("Settings"); }, 3s);
    }));
    screen.click("Settings");
    for (const std::string& name : switches) awaitSwitch(name, true);

    screen.tabTo("System default");
    ScreenReader::press({"Down"});
    screen.click("등록된 기기");
    screen.findLike("등록일 20[0-9]+년 [0-9]+월 [0-9]+일");
    start();
    EXPECT_EQ(runCommand({program}).status, 0);
    screen.find("등록된 기기");
}

TEST_F(ApplicationOnDesktop, ASecondLaunchBringsBackTheClosedWindow) {
    start();
    screen.find("Settings");
    // The window manager takes the window in, and hands it the keyboard, a moment after it shows.
    ASSERT_TRUE(waitUntil([&] {
        if (runCommand({"xdotool", "getwindowfocus", "getwindowname"}).output == "Wendrel Host\n") {
            ScreenReader::press({"alt+F4"});
        }
        return waitUntil([&] { return !screen.shows("Settings"); }, 3s);
    }));
    EXPECT_TRUE(host->process().running());
    EXPECT_EQ(runCommand({program, "wendrel-host-auth://callback?unasked"}).status, 0);
    screen.find("Settings");
}

TEST_F(ApplicationOnDesktop, QuittingIsRefusedUntilTheLockIsConfirmed) {
    const auto device = test::plantDevice();
    start();
    openPopover();
    screen.click("Hide Mac monitors");
    awaitSwitch("Hide Mac monitors", true);
    const auto client = connect(device);
    ASSERT_TRUE(waitUntil([] { return test::rampIsBlack(0); }));
    test::steerLocker("WithholdConfirmation");

    screen.find("Disconnect");
    screen.click("Quit Wendrel");
    screen.find("Waiting for Mac lock.");
    screen.click("OK");
    screen.awaitGone("OK");
    EXPECT_TRUE(host->process().running());
    test::steerLocker("Confirm");
    EXPECT_TRUE(waitUntil([] { return !test::rampIsBlack(0); }));
}

TEST_F(ApplicationOnDesktop, ANewerReleaseIsAnnouncedOnceAndAfterTheSession) {
    if (environmentValue("WENDREL_DESKTOP_NAMESPACES") != "1") GTEST_SKIP() << "This needs a hosts file of its own.";
    const std::string site(split(platform::ServiceAddresses::configured().site, '/').at(2));
    runCommand({"tee", "-a", "/etc/hosts"}, "127.0.0.1 " + site + "\n");
    const test::CertificateAuthority authority;
    std::vector<test::ServerConnectionPtr> held;
    test::HttpsServer server(
        authority.issue({site}), [&](const auto&, const auto& connection) { held.push_back(connection); },
        SocketAddress::loopback(443));
    const auto answer = [&] {
        const std::string page = updates::ReleaseAddresses::configured("").releasePagePrefix + "9.0.0";
        ASSERT_TRUE(waitUntil([&] { return server.queue().perform([&] { return !held.empty(); }); }));
        server.queue().perform([&] {
            std::exchange(held, {}).back()->reply(
                {.body = R"({"schema":1,"version":"9.0.0","build":9,"releaseURL":")" + page + "\"}"});
        });
    };
    const auto device = test::plantDevice();
    test::hostDefaults().set("wendrel.checkUpdates", false);
    start({"SSL_CERT_FILE=" + authority.file().string()});

    auto client = connect(device);
    screen.click("About");
    screen.click("Check for updates");
    answer();
    screen.find("Version 9.0.0 download");
    EXPECT_FALSE(screen.shows("Wendrel update"));
    client.reset();
    screen.find("Version 9.0.0 is available. Review the improvements and update when ready.");
    screen.click("Later");
    screen.awaitGone("Later");

    start({"SSL_CERT_FILE=" + authority.file().string()});
    screen.click("About");
    screen.click("Check for updates");
    answer();
    screen.find("Version 9.0.0 download");
    EXPECT_FALSE(screen.shows("Wendrel update"));
}

TEST_F(ApplicationOnDesktop, AnUnloadableRegistryIsNamedAndOffersNoRegistration) {
    replaceFile(admission::DeviceAuthority::standardFile(platform::xdgFolders().applicationSupport), "[{");
    // Not a HostProcess, which waits for the listener.
    test::BackgroundCommand unlistening({program});
    const auto findDisabled = [&](const std::string& name) {
        screen.find("a disabled " + name, [&](const Element& element) {
            return element.name == name && element.role != "label" && !element.enabled;
        });
    };
    const std::string failure = "Could not load registered devices: .*registered\\.json.*";
    screen.findLike(failure);
    EXPECT_FALSE(screen.shows("Preparing connections…"));
    findDisabled("Register a new device");
    screen.click("Registered devices");
    findDisabled("Register a device");
    screen.findLike(failure);
    unlistening.process().terminate();
    EXPECT_EQ(unlistening.process().wait(test::patience), 0);
}

TEST_F(ApplicationOnDesktop, WithoutXTestTheSetupAppears) {
    test::BackgroundCommand server({"Xvfb", "-displayfd", "1", "-nolisten", "unix", "-noreset", "-extension", "XTEST"});
    ASSERT_TRUE(waitUntil([&] { return server.output().ends_with('\n'); }));
    start({"DISPLAY=:" + std::string(trimmed(server.output()))});
    screen.find("Set up Wendrel");
    screen.find("Not allowed");
    EXPECT_FALSE(screen.find("Done").enabled);
    EXPECT_EQ(host->quit(), 0);
}

TEST_F(ApplicationOnDesktop, WithoutADisplayItSaysSo) {
    const test::CommandResult result = runCommand({"sh", "-c", "env -u DISPLAY \"$0\" 2>&1", program});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.output, HasSubstr("cannot open an X display"));
    EXPECT_EQ(std::ranges::count(result.output, '\n'), 1);
}

}  // namespace
}  // namespace wendrel

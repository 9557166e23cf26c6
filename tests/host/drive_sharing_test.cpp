/*
 * Checks the shared drive from a client's connection to the end of the share. The fixture's
 * share() connects a client, serves a temporary folder through it and keeps asking the host to
 * open the drive until the workspace double records a path. The tests then work through that path:
 * they hold a file open, end the session or upload. They turn the host's loop with runUntil, since
 * the host's state catches up with a change only after some turns.
 */
#include <set>

#include <gmock/gmock.h>

#include "platform/workspace.h"
#include "support/commands.h"
#include "support/file_server/file_server.h"
#include "support/host/local_host.h"
#include "support/temporary_folder.h"

namespace wendrel::host {
namespace {

using testing::HasSubstr;
using testing::Optional;
using wire::PacketKind;

// Opens nothing and reports success, so the recorded target is the sign that the host reached the
// point of showing the drive.
struct RecordingWorkspace : platform::Workspace {
    bool open(const std::string& target) override {
        opened = target;
        return true;
    }
    std::string opened;
};

class DriveSharingOnDesktop : public testing::Test {
protected:
    void share() {
        client = host.connect(device);
        files.emplace(*client, folder.path());
        ASSERT_TRUE(host.runUntil([&] {
            // Asked again on each turn, because a request made before the drive is ready only sets
            // usbError, as the first test shows.
            host->openSharedUSB();
            return !workspace->opened.empty();
        }));
        drive = workspace->opened;
    }

    // Order matters: the host's setup lambda reads workspace, and state and device come from host.
    // Destruction runs backwards, so the file server and the client go before the host, and the
    // folder goes last.
    const test::TemporaryFolder folder;
    const std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    test::LocalHost host{std::make_shared<EventLoop>(), [this](auto& desktop) { desktop.workspace = workspace; }};
    const HostState& state = host.state();
    const identity::DeviceCredential device = host.registerDevice();
    std::unique_ptr<test::SessionClient> client;
    std::optional<test::FileServer> files;
    Path drive;
};

TEST_F(DriveSharingOnDesktop, AnOpenFileKeepsTheDriveAndStopsAQuit) {
    host->openSharedUSB();
    EXPECT_THAT(state.usbError(), Optional(HasSubstr("Wait for the shared drive")));
    replaceFile(folder / "document", "text");
    share();
    client->report({.showMenu = true});
    {
        // The shell opens the document as descriptor 3 and then becomes sleep, which inherits it.
        // The file thus stays open until editor is destroyed at the end of this block.
        const test::BackgroundCommand editor(
            {"sh", "-c", "exec 3<\"$0\" && echo open && exec sleep 100", drive / "document"});
        ASSERT_TRUE(host.runUntil([&] { return editor.output() == "open\n" && state.remoteControls(); }));
        EXPECT_FALSE(test::await(host.loop(), host->prepareTermination()));
        host->stopUSBShare();
        EXPECT_TRUE(host.runUntil([&] { return state.usbError().value_or("").starts_with("Close apps"); }));
        EXPECT_EQ(test::mountedDrive(), drive);
    }
    // With the client silent, the stop request further down stays unanswered, so the share lasts
    // until the files are withdrawn.
    client->ignoreRequests(true);
    // The host may notice a little later that the file was closed, so the quit is asked for until
    // it is granted.
    EXPECT_TRUE(host.runUntil([&] { return test::await(host.loop(), host->prepareTermination()); }));
    EXPECT_TRUE(host.runUntil([] { return !test::mountedDrive(); }));
    host->stopUSBShare();
    const auto request = client->control().expect<wire::SessionMenuState>(PacketKind::sessionMenu);
    EXPECT_EQ(request.stopUSBShare, true);
    EXPECT_TRUE(request.requestID) << "a request, and no eject";
    EXPECT_TRUE(state.sharedUSB());
    files->withdraw();
    EXPECT_TRUE(host.runUntil([&] { return !state.sharedUSB(); }));
}

TEST_F(DriveSharingOnDesktop, OnlyTheSessionsDeviceSharesAndOnlyWhileItsSessionLasts) {
    share();
    const identity::DeviceCredential other = host.registerDevice();
    test::ControlClient stranger(host.loop(), host.endpoint(), test::deviceKey(other));
    // The second device is registered and authenticates, so its refusal comes from the session
    // that belongs to the first device.
    stranger.authenticate(other);
    stranger.wire()->sendJSON(PacketKind::hello, test::helloFor(wire::HelloMode::files));
    EXPECT_EQ(stranger.refusal(), "busy");
    EXPECT_TRUE(state.sharedUSB());

    client->control().wire()->send(PacketKind::sessionEnd);
    EXPECT_TRUE(host.runUntil([&] { return files->connection().closed() && !test::mountedDrive(); }));
    EXPECT_FALSE(state.sharedUSB());
}

// Only a lower bound on the time, which a busy machine cannot break.
TEST_F(DriveSharingOnDesktop, AnUploadIsPacedAndItsProgressIsPublished) {
    share();
    // A set counts a repeated byte count once, so its size is the number of distinct progress
    // steps.
    std::set<std::int64_t> steps;
    const Subscription watching = state.sharedFileProgress.subscribe([&](const auto& progress) {
        if (progress && progress->uploading && progress->total == 200'000) steps.insert(progress->confirmed);
    });
    const Uptime start = systemUptime();
    const test::BackgroundCommand copy({"gio", "save", drive / "upload"}, std::string(200'000, 'x'));
    ASSERT_TRUE(host.runUntil([&] { return steps.contains(200'000) && exists(folder / "upload"); }));
    // 200,000 bytes in more than 1.2 seconds means a pace below about 167,000 bytes a second.
    EXPECT_GT(systemUptime() - start, 1200ms);
    EXPECT_GE(steps.size(), 5U);
    EXPECT_EQ(state.sharedFileProgress().value().name, "upload");
}

}  // namespace
}  // namespace wendrel::host

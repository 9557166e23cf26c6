// The real guard program, with the ramps read back from the X server.
#include <csignal>

#include <gmock/gmock.h>

#include "base/text.h"
#include "platform/linux/dbus_screen_locker.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/randr_gamma.h"
#include "platform/linux/x_screen_source.h"
#include "privacy/privacy_screen_controller.h"
#include "support/commands.h"
#include "support/desktop/desktop_controls.h"
#include "support/waiting.h"

namespace wendrel::privacy {
namespace {

using namespace test;

std::string reply(std::string_view state) {
    return DisplayPrivacyReply{std::string(state)}.line();
}

class PrivacyScreenOnDesktop : public testing::Test {
protected:
    void goDark() {
        await(*loop, controller.prepare(session));
        await(*loop, controller.activate(session));
        ASSERT_TRUE(rampIsBlack(0));
    }

    void expectBlackUntilTheLockIsConfirmed() {
        // A second request shows that the first has gone unanswered for a while.
        ASSERT_TRUE(runUntil(*loop, [] { return lockRequests() >= 2; }));
        EXPECT_TRUE(rampIsBlack(0));
        steerLocker("Confirm");
        EXPECT_TRUE(runUntil(*loop, [&] { return readRamp(0) == uneven; }));
    }

    // Our only child while no command runs.
    static pid_t guardProcess() {
        const auto children = readFile("/proc/self/task/" + std::to_string(::getpid()) + "/children").value();
        return parseInteger<pid_t>(trimmed(children)).value();
    }

    const Ramp uneven = writeUnevenRamp(0);
    const Uuid session = Uuid::random();
    const std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
    const std::unique_ptr<platform::Displays> displays = platform::makeRandrDisplays();
    const std::unique_ptr<platform::DisplayGamma> gamma = platform::makeRandrGamma();
    const std::unique_ptr<platform::ScreenLocker> locker = platform::makeDBusScreenLocker();
    PrivacyScreenController controller{loop, *displays, *gamma, *locker};
};

TEST_F(PrivacyScreenOnDesktop, StaysBlackUntilRevealedAndThenIsExactlyAsItWas) {
    goDark();
    writeUnevenRamp(0);
    EXPECT_TRUE(waitUntil([] { return rampIsBlack(0); }));
    await(*loop, controller.reveal(session));
    EXPECT_EQ(readRamp(0), uneven);
    EXPECT_FALSE(controller.isBusy());
    EXPECT_EQ(lockRequests(), 0);

    goDark();
    EXPECT_TRUE(await(*loop, controller.end(session)));
    EXPECT_TRUE(locker->isLocked());
    EXPECT_EQ(readRamp(0), uneven);
}

TEST_F(PrivacyScreenOnDesktop, LeavesTheClientsPictureAndTheVirtualDisplayAlone) {
    addDisplay("DUMMY1");
    markAsVirtual(displays->online().back().id);
    const Ramp virtualRamp = writeUnevenRamp(1);
    runCommand({"xsetroot", "-solid", "white"});
    goDark();
    EXPECT_EQ(readRamp(1), virtualRamp);

    const Promise<int> luma;
    const auto screen = platform::makeXScreenSource();
    const Handle stream = screen->stream(
        {.display = displays->mainDisplay(), .width = 1920, .height = 1080, .queueDepth = 5},
        {[luma](platform::ScreenSample sample) { luma.resolve(sample.image.luma.row(100)[100]); }, [](Error) {}});
    EXPECT_EQ(await(*loop, luma), 235);
    await(*loop, controller.reveal(session));
}

TEST_F(PrivacyScreenOnDesktop, LocksBeforeItShowsAnythingWhenTheHostIsKilled) {
    steerLocker("WithholdConfirmation");
    BackgroundCommand host({builtProgram("privacy_host")});
    ASSERT_TRUE(waitUntil([&] { return host.output().ends_with('\n'); }));
    host.process().signal(SIGKILL);
    expectBlackUntilTheLockIsConfirmed();
    EXPECT_EQ(::kill(std::stoi(host.output()), SIGKILL), 0) << "the host's other child lived all along";
}

TEST_F(PrivacyScreenOnDesktop, LocksBeforeItShowsAnythingWhenTheGuardIsKilled) {
    steerLocker("WithholdConfirmation");
    addDisplay("DUMMY1");
    int unexpectedExits = 0;
    controller.onUnexpectedExit = [&] { ++unexpectedExits; };
    goDark();
    removeDisplay("DUMMY1");
    ::kill(guardProcess(), SIGKILL);
    expectBlackUntilTheLockIsConfirmed();
    EXPECT_TRUE(await(*loop, controller.end(session)));
    EXPECT_EQ(unexpectedExits, 1);
    EXPECT_FALSE(rampIsBlack(1));
}

TEST_F(PrivacyScreenOnDesktop, DisplaysThatComeAndGoEndUpUsable) {
    for (const char* output : {"DUMMY1", "DUMMY2", "DUMMY3"}) addDisplay(output);
    const Ramp ofRemoved = writeUnevenRamp(1), ofAdded = writeUnevenRamp(2);
    writeRamp(3, Ramp(uneven.size()));  // as a crash of both programs leaves it
    removeDisplay("DUMMY2");

    goDark();
    EXPECT_TRUE(rampIsBlack(1));
    removeDisplay("DUMMY1");
    addDisplay("DUMMY2");
    EXPECT_TRUE(waitUntil([] { return rampIsBlack(2); }));
    await(*loop, controller.reveal(session));

    EXPECT_EQ(readRamp(1), ofRemoved);
    EXPECT_EQ(readRamp(2), ofAdded);
    EXPECT_EQ(readRamp(3).back(), 65535);
}

TEST_F(PrivacyScreenOnDesktop, IsRefusedWithoutALocker) {
    steerLocker("Quit");
    EXPECT_FALSE(SessionScreenLock(*locker).request());
    EXPECT_EQ(runCommand({builtProgram(guardProgramName)}, "activate\n").output, reply("error"));
    EXPECT_THAT([&] { await(*loop, controller.prepare(session)); },
                testing::ThrowsMessage<PrivacyScreenController::Failure>(
                    "Could not prepare screen privacy for this display. Turn off screen privacy or reopen the host."));
    EXPECT_EQ(readRamp(0), uneven);
}

TEST_F(PrivacyScreenOnDesktop, LocksThroughTheLoginManagerWhereALockerListensToIt) {
    steerLocker("Quit");
    callLogin("app.wendrel.test.Login.AttachLocker");
    EXPECT_FALSE(locker->isLocked());
    goDark();
    EXPECT_TRUE(await(*loop, controller.end(session)));
    EXPECT_TRUE(locker->isLocked());
    EXPECT_EQ(readRamp(0), uneven);
}

TEST_F(PrivacyScreenOnDesktop, WhateverTheGuardDoesNotAcceptMeansEnd) {
    const struct {
        bool dark;
        std::string input;
        int signal = 0;
    } cases[] = {{false, "reveal\n"}, {false, "activate\r\n"},        {false, "", SIGTERM}, {true, "activate\n"},
                 {true, "Reveal\n"},  {true, std::string(1025, 'x')}, {true, "", SIGINT},   {true, "", SIGHUP}};
    for (const auto& [dark, input, signal] : cases) {
        SCOPED_TRACE(input.substr(0, 10) + std::to_string(signal));
        steerLocker("Unlock");
        BackgroundCommand guard({builtProgram(guardProgramName)}, dark ? "activate\n" : "", {}, true);
        const std::string awaited = dark ? reply("active") : R"("state":"ready")";
        ASSERT_TRUE(waitUntil([&] { return guard.output().find(awaited) != std::string::npos; }));
        signal ? guard.process().signal(signal) : guard.write(input);
        ASSERT_EQ(guard.process().wait(patience), 0);
        EXPECT_TRUE(guard.output().ends_with((dark ? reply("locked") : "]}\n") + reply("ended")));
        EXPECT_EQ(locker->isLocked(), dark);
        EXPECT_EQ(readRamp(0), uneven);
    }
}

}  // namespace
}  // namespace wendrel::privacy

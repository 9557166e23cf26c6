// The controller on a manual clock, with shell scripts for guards that misbehave.
#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "privacy/privacy_screen_controller.h"
#include "support/manual_queue.h"
#include "support/temporary_folder.h"
#include "support/waiting.h"

namespace wendrel::privacy {
namespace {

using namespace test;
using Failure = PrivacyScreenController::Failure;
using Reason = Failure::Reason;

// Each test installs a shell script as the guard program, then calls the controller and moves the
// clock by hand. The scripts are real processes running in real time, so the tests must wait for
// them separately from the clock.
class Controller : public testing::Test {
protected:
    Controller() {
        controller.onUnexpectedExit = [this] { ++unexpectedExits; };
        controller.onLockPending = [this] { ++lockPendings; };
    }

    void install(const std::string& contents) {
        replaceFile(program, contents);
        // The script is run as a program, so it needs the execute bit as well.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

    // Gives each script a say function that prints one reply line: "say ready" prints
    // {"state":"ready"}.
    void installGuard(const std::string& script) {
        install(R"(#!/bin/sh
say() { echo "{\"state\":\"$1\"}"; }
)" + script);
    }

    // The clock stands still until the script has got as far as `reached` says, so no time limit can run out on it.
    template <class Value>
    Value finish(Task<Value> task, const std::function<bool()>& reached) {
        const Promise<Value> result;
        tasks.spawn(fulfil(result, std::move(task)));
        EXPECT_TRUE(runUntil(*queue, [&] { return result.settled() || reached(); }));
        // At most 1000 steps of 10ms, or 10s on the manual clock. Small steps let the loop stop
        // soon after the result is there, so later timers stay untouched.
        for (int i = 0; i < 1000 && !result.settled(); ++i) queue->advance(10ms);
        return await(*queue, result);
    }

    // Gives the failure's reason, or nothing on success. By default the clock starts at once,
    // which suits scripts that are meant to run into a time limit.
    std::optional<Reason> failureOf(
        Task<> task, const std::function<bool()>& reached = [] { return true; }) {
        try {
            finish(std::move(task), reached);
            return std::nullopt;
        } catch (const Failure& failure) {
            return failure.reason();
        }
    }

    // The script has run `touch "$0.NAME"`.
    std::function<bool()> marked(const char* name) const {
        return [path = program.native() + "." + name] { return std::filesystem::exists(path); };
    }

    const TemporaryFolder folder;
    const Path program = folder / "guard";
    const Uuid session = Uuid::random();
    const std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    ListedDisplays displays;
    FakeGamma gamma;
    FakeLocker locker;
    // Keeps working with the fakes above, so they are declared first and destroyed after it.
    PrivacyScreenController controller{queue, displays, gamma, locker, program};
    const std::function<bool()> idle = [this] { return !controller.isBusy(); };
    int unexpectedExits = 0, lockPendings = 0;
    // Declared last and so destroyed first, while the controller that its tasks use still exists.
    TaskScope tasks{queue};
};

TEST_F(Controller, TellsWhyAGuardCouldNotBePrepared) {
    // No program has been installed yet. The next case has a file, but one that cannot be started.
    EXPECT_EQ(failureOf(controller.prepare(session)), Reason::unavailable);
    install("#!/no/such/interpreter\n");
    EXPECT_EQ(failureOf(controller.prepare(session)), Reason::launch);
    installGuard("say error");
    EXPECT_EQ(failureOf(controller.prepare(session), idle), Reason::unavailable);
    installGuard("exit");
    EXPECT_EQ(failureOf(controller.prepare(session), idle), Reason::stopped);

    // This guard says nothing and waits for a command, so the clock reaches the time limit.
    installGuard("read command");
    EXPECT_EQ(failureOf(controller.prepare(session)), Reason::timeout);
    // The silent guard still occupies the controller, so another session is refused. Ending a
    // session that is not the current one succeeds without the clock moving.
    EXPECT_EQ(failureOf(controller.prepare(Uuid::random())), Reason::unavailable);
    EXPECT_EQ(failureOf(controller.activate(Uuid::random())), Reason::stopped);
    EXPECT_EQ(failureOf(controller.reveal(session)), Reason::stopped);
    EXPECT_TRUE(await(*queue, controller.end(Uuid::random())));
    EXPECT_TRUE(finish(controller.endCurrent(), idle));
    EXPECT_EQ(unexpectedExits + locker.requests, 0);
}

TEST_F(Controller, ActivatingAfterTheGuardHasGoneLeavesNothingToWaitFor) {
    // Lines that are not JSON or carry no state are passed over. The script then exits, and
    // waiting for idle makes sure it has gone before activate is called.
    installGuard("echo 'not json'; echo '{}'; say ready");
    EXPECT_EQ(failureOf(controller.prepare(session), idle), std::nullopt);
    EXPECT_EQ(failureOf(controller.activate(session)), Reason::stopped);
    EXPECT_TRUE(await(*queue, controller.end(session)));
    EXPECT_EQ(locker.requests, 0);
}

TEST_F(Controller, AFloodOfRepliesClosesTheCommandPipeForGood) {
    // The flood has no newline, so it is one line of 2100000 bytes. cat returns only when its
    // input closes, which makes the ".closed" file proof that the controller gave up the command
    // pipe. The last loop also ends when the script file disappears, so a failed test leaves no
    // process behind.
    installGuard(
        R"(say ready; head -c 2100000 /dev/zero; cat; touch "$0.closed"; until [ -e "$0.go" ] || [ ! -e "$0" ]; do sleep 0.02; done)");
    EXPECT_EQ(failureOf(controller.prepare(session), marked("closed")), std::nullopt);
    EXPECT_EQ(failureOf(controller.activate(session)), Reason::stopped);
    replaceFile(program.native() + ".go", "");
    EXPECT_TRUE(finish(controller.end(session), idle));
}

TEST_F(Controller, StandsInForAGuardThatDiesInTheDark) {
    // Two snapshots of one display: the second has a red value of 7, outside 0 to 1, and must not
    // replace the first. tr joins the two source lines, because a reply has to be a single line.
    installGuard(R"(echo '{"snapshots":[{"id":1,"identity":"1:0:0:0","red":[0,0.25],"green":[0,1],"blue":[0,1]},
        {"id":1,"identity":"1:0:0:0","red":[0,7],"green":[0,1],"blue":[0,1]}],"state":"ready"}' | tr -d '\n'; echo
        touch "$0.ready"; read command; say error)");
    ASSERT_EQ(failureOf(controller.prepare(session), marked("ready")), std::nullopt);
    EXPECT_EQ(failureOf(controller.activate(session), [&] { return lockPendings > 0; }), Reason::unavailable);
    EXPECT_EQ(unexpectedExits, 2) << "for the error, and for the exit";

    // Without the lock the session cannot end, and the caller is told so.
    EXPECT_FALSE(finish(controller.end(session), [] { return true; }));
    EXPECT_EQ(locker.requests, 7);
    EXPECT_EQ(lockPendings, 8);
    // The fake adds an entry even when it is read, so an empty map shows that the gamma tables
    // have not been touched at all.
    EXPECT_TRUE(gamma.tables.empty());
    // No new session may start while the old one still has displays to give back.
    EXPECT_EQ(failureOf(controller.prepare(Uuid::random())), Reason::unavailable);

    locker.locked = true;
    EXPECT_TRUE(finish(controller.end(session), [] { return true; }));
    // Once the screen is locked, the tables of the first, valid snapshot are written.
    EXPECT_EQ(gamma.tables[1].red, (std::vector{0.0f, 0.25f}));
    EXPECT_FALSE(controller.isBusy());
}

TEST_F(Controller, ShowsWhatDeadProgramsLeftBlackOnlyBehindTheLockAndNeverUnderAGuardOfItsOwn) {
    displays.list.push_back({.id = 2});
    // Its highest value is 0.01, so it is dark but not black and must survive the repair.
    const platform::GammaTables dim{{0, 0.01f}, {0, 0}, {0, 0}};
    gamma.tables[1] = dim;
    controller.repairLeftoverBlackouts();
    EXPECT_EQ(locker.requests, 0) << "for a display that is only dark";

    gamma.tables[2] = {{0, 0}, {0, 0}, {0, 0}};
    installGuard(R"(say ready; touch "$0.ready"; read command; say ended)");
    ASSERT_EQ(failureOf(controller.prepare(session), marked("ready")), std::nullopt);
    // Even behind the lock the black display is left alone while a guard of this controller runs.
    locker.locked = true;
    controller.repairLeftoverBlackouts();
    queue->advance(2s);
    EXPECT_TRUE(gamma.tables[2].isBlack()) << "while a guard of ours may be keeping it black";
    EXPECT_EQ(locker.requests, 0);

    locker.locked = false;
    EXPECT_TRUE(finish(controller.end(session), idle));
    const int requests = locker.requests;
    EXPECT_GT(requests, 0) << "once that guard has gone";
    queue->advance(3s);
    // One request a second while the screen stays unlocked: three more after 3s.
    EXPECT_EQ(locker.requests, requests + 3);
    EXPECT_TRUE(gamma.tables[2].isBlack()) << "before the lock";

    locker.locked = true;
    queue->advance(1s);
    EXPECT_EQ(gamma.tables[2].red, usualTables.red);
    EXPECT_EQ(gamma.tables[1].red, dim.red);
    queue->advance(3s);
    // Three requests came before the lock and one in the second that found it. The last 3s add
    // none.
    EXPECT_EQ(locker.requests, requests + 4) << "and then it is done";
}

}  // namespace
}  // namespace wendrel::privacy

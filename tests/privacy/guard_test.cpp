// The guard on a manual clock, with displays that fail as no X server will on request.
#include <cmath>

#include <gmock/gmock.h>

#include "base/files.h"
#include "fake_desktop.h"
#include "privacy/output_privacy_guard.h"
#include "support/manual_queue.h"

namespace wendrel::privacy {
namespace {

using namespace test;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(DisplayPrivacyReply, CarriesTablesExactlyAndBriefly) {
    // Numbers are written with just enough digits to read back as the same float: 0.1f becomes
    // 0.1, and green compares equal after parsing.
    const DisplayOutputSnapshot snapshot{{{0, 0.1f}, {1.5259022e-05f, 1}, {0.5f, 1}}, 7, "7:1:2:3"};
    const std::string line = DisplayPrivacyReply{"ready", {{snapshot}}}.line();
    EXPECT_EQ(line, R"({"state":"ready","snapshots":[{"id":7,"identity":"7:1:2:3","red":[0,0.1],)"
                    R"("green":[1.5259022e-05,1],"blue":[0.5,1]}]})"
                    "\n");
    EXPECT_EQ(DisplayPrivacyReply::parse(line).value().snapshots.value().at(0).green, snapshot.green);
    // Without snapshots the key is left out altogether.
    EXPECT_EQ(DisplayPrivacyReply{"ended"}.line(), "{\"state\":\"ended\"}\n");
}

TEST(DisplayOutputSnapshot, IsValidOnlyWithTablesThatADisplayCouldHave) {
    const auto valid = [](std::vector<float> table) {
        return DisplayOutputSnapshot{{table, table, table}, 1, "x"}.valid();
    };
    // Negative zero counts as zero, whereas -0.1 is refused below. A table may have 4096 entries
    // but not 4097, and one entry is too few.
    EXPECT_TRUE(valid({-0.0f, 1}));
    EXPECT_TRUE(valid(std::vector<float>(4096)));
    for (const auto& table : {std::vector<float>(1), std::vector<float>(4097), {0, 1.01f}, {-0.1f, 1}, {0, NAN}}) {
        EXPECT_FALSE(valid(table));
    }
    // The three channels must be equally long.
    EXPECT_FALSE((DisplayOutputSnapshot{{{0, 1}, {0, 1}, {0, 1, 1}}, 1, "x"}.valid()));
    EXPECT_FALSE((DisplayOutputSnapshot{usualTables, 1, ""}.valid()));
}

// Plays the desktop's side of both pipes: commands go in as raw text, replies come back as lines,
// and the guard's timers run on the manual clock.
class Guard : public testing::Test {
protected:
    Guard() {
        displays.list.push_back({.id = 2});
        // Lets after() read what is there and return, rather than block on an empty pipe.
        setNonBlocking(replies.readEnd.get());
        guard.start();
        // One snapshot for each of the two displays, then ready. Reading them here means the tests
        // start with no replies left over.
        EXPECT_THAT(after(0s), ElementsAre("snapshot", "snapshot", "ready"));
    }

    // Moves the clock, then returns the states that have arrived since the last read. Replies
    // caused by a bare queue->advance() stay in the pipe for the next call.
    std::vector<std::string> after(Seconds duration) {
        queue->advance(duration);
        reader.readFrom(replies.readEnd.get());
        std::vector<std::string> states;
        while (const auto line = reader.takeLine()) states.push_back(DisplayPrivacyReply::parse(*line).value().state);
        return states;
    }

    std::vector<std::string> command(std::string_view text) {
        writeAll(commands.writeEnd.get(), asBytes(text));
        return after(0s);
    }

    const std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    ListedDisplays displays;
    FakeGamma gamma;
    FakeLocker locker;
    // The guard gets bare descriptors, so the pipes must be created before it and outlive it.
    Pipe commands = makePipe(), replies = makePipe();
    LineReader reader{LineReader::replyLimit};
    bool exited = false;
    OutputPrivacyGuard guard{
        queue, displays, gamma, locker, {commands.readEnd.get(), replies.writeEnd.get(), [this] { exited = true; }}};
};

TEST_F(Guard, KeepsAskingForTheLockAndKeepsTryingToRestore) {
    // Half a line does nothing until the rest arrives.
    EXPECT_THAT(command("acti"), IsEmpty());
    // Only activate is answered: end has to wait for the lock, and a reveal after it must not show
    // the screen.
    EXPECT_THAT(command("vate\nend\nreveal\n"), ElementsAre("active"));
    // Something else brightens the display, and within 0.55s it is black again.
    gamma.tables[1] = usualTables;
    queue->advance(0.55s);
    EXPECT_TRUE(gamma.tables[1].isBlack());
    EXPECT_THAT(after(2.3s), IsEmpty());
    // No reply came up to 2.85s after activation. The warning that the lock is still pending falls
    // between there and 4.95s.
    EXPECT_THAT(after(2.1s), ElementsAre("lockPending"));
    EXPECT_EQ(locker.requests, 6);

    locker.locked = true;
    // Writing to display 1 now has no effect, so the guard stays at "locked" and tries again
    // instead of ending.
    gamma.deaf = {1};
    EXPECT_THAT(after(0.2s), ElementsAre("locked", "locked"));
    EXPECT_FALSE(gamma.tables[2].isBlack()) << "one failing display does not keep the other black";
    gamma.deaf.clear();
    // The next attempt works: one more "locked", then "ended" and the exit.
    EXPECT_THAT(after(5s), ElementsAre("locked", "ended"));
    EXPECT_TRUE(exited);
}

TEST_F(Guard, ADisplayThatWillNotGoBlackEndsTheSessionBehindTheLock) {
    // One display stays lit, so the guard reports an error and asks for the lock, but keeps the
    // other one black.
    gamma.deaf = {1};
    EXPECT_THAT(command("activate\n"), ElementsAre("error"));
    EXPECT_EQ(locker.requests, 1);
    EXPECT_TRUE(gamma.tables[2].isBlack());
}

TEST_F(Guard, AFailedRevealIsNotReportedAsEnded) {
    command("activate\n");
    gamma.deaf = {2};
    EXPECT_THAT(command("reveal\n"), ElementsAre("error"));
    EXPECT_TRUE(exited);
}

TEST_F(Guard, AnotherMonitorAtTheSameConnectorGetsItsOwnTablesBack) {
    command("activate\n");
    // A new serial under the same display id makes it another monitor, whose own tables must be
    // saved before it is blacked out.
    displays.list[0].serial = 5;
    gamma.tables[1] = {{0, 0.3f}, {0, 0.3f}, {0, 0.3f}};
    displays.announceChange();
    EXPECT_THAT(after(0s), ElementsAre("snapshot"));
    EXPECT_TRUE(gamma.tables[1].isBlack());
    EXPECT_THAT(command("reveal\n"), ElementsAre("ended"));
    // The tables are those of the new monitor, not the usual ones saved at the start.
    EXPECT_THAT(gamma.tables[1].red, ElementsAre(0, 0.3f));
}

TEST_F(Guard, DoesNotOutliveTheDesktop) {
    command("activate\nend\n");
    // The guard is still waiting for the lock, but with no display system left it has to exit.
    gamma.available = false;
    after(0.1s);
    EXPECT_TRUE(exited);
}

}  // namespace
}  // namespace wendrel::privacy

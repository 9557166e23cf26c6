#include <gmock/gmock.h>

#include "input/remote_session_activity.h"
#include "platform/linux/desktop_power_manager.h"
#include "support/commands.h"
#include "support/desktop/desktop_controls.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

namespace wendrel::input {
namespace {

using namespace test;
using testing::HasSubstr;

struct FakePower final : platform::PowerManager {
    void preventIdleSleep(const std::string&) override { keptAwake = true; }
    void allowIdleSleep() override { keptAwake = false; }
    std::int32_t declareUserActivity(const std::string&) override { return ++declarations; }
    void releaseUserActivity() override {}
    bool displayIsAsleep() override { return asleep; }

    bool keptAwake = false, asleep = false;
    int declarations = 0;
};

class SessionActivity : public testing::Test {
protected:
    Promise<> start(Task<> task) {
        const Promise<> done;
        tasks.spawn(fulfil(done, std::move(task)));
        return done;
    }

    const std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    const std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    RemoteSessionActivity activity{queue, power, queue};
    TaskScope tasks{queue};
};

TEST_F(SessionActivity, InputRenewsItEveryTenSecondsAtMost) {
    const auto declarationsAfterInput = [&](Seconds pause) {
        queue->advance(pause);
        activity.noteInput();
        queue->settle();
        return power->declarations;
    };
    EXPECT_EQ(declarationsAfterInput(20s), 0);
    await(*queue, activity.begin());
    await(*queue, activity.begin());
    EXPECT_EQ(activity.wakeResult(), 1);
    EXPECT_EQ(declarationsAfterInput(9.5s), 1);
    EXPECT_EQ(declarationsAfterInput(0.5s), 2);
    EXPECT_EQ(declarationsAfterInput(9.5s), 2);
}

TEST_F(SessionActivity, AnEndThatOvertakesItsBeginLeavesNothingHeld) {
    const Promise<> begun = start(activity.begin());
    activity.end();
    await(*queue, begun);
    EXPECT_FALSE(power->keptAwake);
    EXPECT_EQ(activity.wakeResult(), std::nullopt);
}

TEST_F(SessionActivity, WaitsASecondForTheDisplayUnlessItWakesOrTheSessionEnds) {
    await(*queue, activity.begin());
    EXPECT_TRUE(start(activity.waitForDisplayWake()).settled());

    power->asleep = true;
    const Promise<> givenUp = start(activity.waitForDisplayWake());
    queue->advance(0.98s);
    EXPECT_FALSE(givenUp.settled());
    const Promise<> cancelled = start(activity.waitForDisplayWake());
    queue->advance(0.03s);
    EXPECT_NO_THROW(await(*queue, givenUp));
    activity.end();
    queue->advance(0.05s);
    EXPECT_THROW(await(*queue, cancelled), CancellationError);
}

TEST(SessionActivityOnDesktop, WakesTheDisplayAndHoldsOffSleepUntilItEnds) {
    const auto inhibitors = [] {
        return callLogin("org.freedesktop.login1.Manager.ListInhibitors") + steerLocker("Inhibitors");
    };
    const auto queue = std::make_shared<ManualQueue>();
    const std::shared_ptr<platform::PowerManager> power = platform::makeDesktopPowerManager();
    RemoteSessionActivity activity(queue, power);
    runCommand({"xset", "s", "activate"});
    ASSERT_TRUE(power->displayIsAsleep());

    await(*queue, activity.begin());
    EXPECT_EQ(activity.wakeResult(), 0);
    EXPECT_FALSE(power->displayIsAsleep());
    EXPECT_THAT(inhibitors(),
                HasSubstr("'sleep:idle', 'Wendrel Host', 'Wendrel authenticated remote session', 'block'"));
    EXPECT_THAT(inhibitors(), HasSubstr("Wendrel authenticated remote screen"));
    runCommand({"xset", "s", "1"});
    EXPECT_FALSE(waitUntil([&] { return power->displayIsAsleep(); }, 1.5s));

    queue->advance(10s);
    activity.noteInput();
    activity.end();
    EXPECT_TRUE(waitUntil([&] { return inhibitors().find("Wendrel") == std::string::npos; }));
    EXPECT_TRUE(waitUntil([&] { return power->displayIsAsleep(); }));
}

}  // namespace
}  // namespace wendrel::input

#include <gmock/gmock.h>

#include "support/desktop/desktop_controls.h"
#include "support/host/local_host.h"

namespace wendrel::host {
namespace {

using testing::HasSubstr;
using testing::Optional;

class SessionPrivacyOnDesktop : public testing::Test {
protected:
    // Returns whether the switch took effect. Call it only with a value that differs from the
    // current setting: the first check reads the state right after the request, when the old value
    // must still be there.
    bool switchTo(bool hidden) {
        host->setScreenPrivacy(hidden);
        EXPECT_NE(host.state().hidePhysicalDisplays(), hidden) << "stored only once it has worked";
        EXPECT_TRUE(host.runUntil([&] { return !host.state().privacyScreenChanging(); }));
        return host.state().hidePhysicalDisplays() == hidden;
    }

    // Written before the host is built, so the host finds it as the user's own. Being uneven, it
    // also shows up a restore that merely resets the display to a plain ramp.
    const test::Ramp original = test::writeUnevenRamp(0);
    test::LocalHost host;
    const identity::DeviceCredential device = host.registerDevice();
};

TEST_F(SessionPrivacyOnDesktop, CanBeSwitchedDuringASessionWithoutLocking) {
    const auto client = host.connect(device);
    ASSERT_TRUE(switchTo(true));
    EXPECT_TRUE(test::rampIsBlack(0));
    ASSERT_TRUE(switchTo(false));
    EXPECT_EQ(test::readRamp(0), original);
    EXPECT_EQ(test::lockRequests(), 0);
}

TEST_F(SessionPrivacyOnDesktop, QuittingWaitsForTheLock) {
    host->setScreenPrivacy(true);
    const auto client = host.connect(device);
    test::steerLocker("WithholdConfirmation");

    // Without the locker's confirmation the quit is refused, but the session has already ended and
    // the screen stays black, so nothing is revealed on an unlocked machine.
    EXPECT_FALSE(test::await(host.loop(), host->prepareTermination()));
    EXPECT_THAT(host.state().privacyScreenError(), Optional(HasSubstr("Waiting to confirm Mac lock.")));
    EXPECT_EQ(client->control().refusal(), "closed");
    EXPECT_TRUE(test::rampIsBlack(0));

    test::steerLocker("Confirm");
    EXPECT_TRUE(test::await(host.loop(), host->prepareTermination()));
    EXPECT_TRUE(host.becomesIdle());
    EXPECT_EQ(test::readRamp(0), original);
    EXPECT_FALSE(host.state().privacyScreenError());
}

TEST_F(SessionPrivacyOnDesktop, WithoutALockerThereIsNoPrivateSession) {
    test::steerLocker("Quit");
    const auto client = host.connect(device);
    // During a session, a failed switch leaves the setting off and ends the session with
    // "capture".
    EXPECT_FALSE(switchTo(true));
    EXPECT_EQ(client->control().refusal(), "capture");
    ASSERT_TRUE(host.becomesIdle());

    // With the setting already on before a session, the same lack of a locker refuses the
    // connection itself.
    host->setScreenPrivacy(true);
    EXPECT_THAT([&] { host.connect(device); },
                testing::ThrowsMessage<test::Refused>(HasSubstr(
                    "virtualDisplay: Could not configure the virtual display. Could not prepare screen privacy")));
    EXPECT_TRUE(host.becomesIdle());
    EXPECT_EQ(test::readRamp(0), original);
}

}  // namespace
}  // namespace wendrel::host

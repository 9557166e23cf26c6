#include <stdexcept>

#include <gtest/gtest.h>

#include "privacy/privacy_screen_policy.h"

namespace wendrel::privacy {
namespace {

TEST(PrivacyScreenPolicy, OnlyMovesForward) {
    using enum PrivacyScreenPolicy::Phase;
    using enum PrivacyScreenPolicy::EndAction;
    const struct {
        PrivacyScreenPolicy::Phase from, activated, revealed, confirmed, afterEnd;
        PrivacyScreenPolicy::EndAction action;
    } rows[] = {
        {idle, idle, idle, idle, idle, ignore},         {prepared, active, prepared, prepared, ended, remove},
        {active, active, ended, active, locking, lock}, {locking, locking, locking, ended, locking, ignore},
        {ended, ended, ended, ended, ended, ignore},
    };
    for (const auto& row : rows) {
        PrivacyScreenPolicy a(row.from), r(row.from), c(row.from), e(row.from);
        EXPECT_EQ(a.activate(), row.activated != row.from);
        EXPECT_EQ(r.reveal(), row.revealed != row.from);
        EXPECT_FALSE(c.confirmLocked(false));
        EXPECT_EQ(c.confirmLocked(true), row.confirmed != row.from);
        EXPECT_EQ(e.end(), row.action);
        EXPECT_EQ(std::tuple(a.phase(), r.phase(), c.phase(), e.phase()),
                  std::tuple(row.activated, row.revealed, row.confirmed, row.afterEnd));
    }
    EXPECT_THROW(PrivacyScreenPolicy(active).prepare(), std::logic_error);
}

}  // namespace
}  // namespace wendrel::privacy

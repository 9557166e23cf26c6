/*
 * Drives a DirectConnectionCheck on a manual clock, with probes that answer when a test tells them
 * to. The fixture's probe keeps the verdict callbacks it is handed in the order of their start, so
 * a test answers by index, and the collected reports and cleanups are what it compares. The
 * candidate test needs no run and hands text straight to a static function.
 */
#include <gmock/gmock.h>

#include "direct/direct_probes.h"
#include "support/manual_queue.h"

namespace wendrel::direct {
namespace {

using enum DirectConnectionCheck::State;
using Report = DirectConnectionCheck::Report;

struct SelfCheck : testing::Test {
    SelfCheck() {
        check.onChange = [this](const Report& report) { reports.push_back(report); };
    }

    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    std::vector<Report> reports;
    std::vector<DirectConnectionCheck::Verdict> verdicts;
    int cleanups = 0;
    DirectConnectionCheck::Probe probe = [this](DirectConnectionCheck::Verdict verdict) {
        verdicts.push_back(std::move(verdict));
        return Handle([this] { ++cleanups; });
    };
    // Declared last, so it is destroyed first, while the lists that its callbacks write to still
    // exist.
    DirectConnectionCheck check{queue};
};

TEST_F(SelfCheck, TakesEachProbesFirstVerdictAndFailsTheSilentOnes) {
    check.start(probe, probe, DirectProbes::registration(nullptr));
    // A start during a run is ignored: two verdicts are waiting, not four, and the third check of
    // the first start still reports its failure.
    check.start(probe, probe);
    ASSERT_EQ(verdicts.size(), 2u);
    verdicts[0](true);
    verdicts[0](false);
    queue->advance(DirectConnectionCheck::defaultTimeout);
    EXPECT_THAT(reports,
                testing::ElementsAre(Report{checking, checking, checking}, Report{checking, checking, failed},
                                     Report{passed, checking, failed}, Report{passed, failed, failed, queue->date()}));
    EXPECT_EQ(cleanups, 2);
}

TEST_F(SelfCheck, ForgetsACancelledRun) {
    check.start(probe, probe);
    queue->advance(6s);
    check.cancel();
    EXPECT_EQ(reports.back(), Report());
    EXPECT_EQ(cleanups, 2);

    check.start(probe, probe);
    // Index 0 belongs to the cancelled run, so this late failure must change nothing; the second
    // run owns 2 and 3.
    verdicts[0](false);
    queue->advance(2s);
    verdicts[2](true);
    verdicts[3](true);
    queue->settle();
    EXPECT_EQ(check.report(), (Report{passed, passed, notChecked, queue->date()}));
    EXPECT_TRUE(check.report().passed());
}

TEST_F(SelfCheck, OnlyAServerReflexiveUdpCandidateIsPublic) {
    const std::pair<const char*, bool> cases[] = {
        {"a=ice-ufrag:u\r\na=candidate:1 1 udp 1 10.0.0.1 1 typ srflx\r\n", true},
        {"a=ice-ufrag:u\u2028a=candidate:1\t1 UDP 1 a 1  typ srflx raddr b", true},
        {"a=candidate:1 1 UDP 1 a 1 typ host", false},
        {"a=candidate:1 1 TCP 1 a 1 typ srflx", false},
        {"a=candidate:1 1 UDP 1 a 1 typ SRFLX", false},
        {"a=candidate:1 1 UDP 1 a 1 typ\nsrflx", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DirectConnectionCheck::hasPublicCandidate(text), expected) << text;
}

}  // namespace
}  // namespace wendrel::direct

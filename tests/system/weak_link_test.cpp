// Over a slow or lossy link the picture of a page must show soon, come right and stay right: the host may send only
// what the link carries, or the loss that it makes costs the keyframes and the frames given up that it then has to
// mend. Each case is a test of its own, so that one can be run alone and none waits for the others' time.
#include <fmt/format.h>

#include "support/link_trial/link_trial.h"
#include "system/running_host.h"

namespace wendrel {
namespace {

struct WeakLinkCase {
    const char* name;
    test::WeakLink link;
    Seconds shownWithin, rightWithin;
};

void PrintTo(const WeakLinkCase& weakLinkCase, std::ostream* out) {
    *out << weakLinkCase.name;
}

constexpr int extraKeyframes = 2, givenUp = 2;
// The blinking goes on for as long in an instrumented build as the times within which it is judged.
constexpr Seconds blinking = 20s * test::buildSlowness;

const WeakLinkCase cases[] = {
    {"Lossy3Mbit", {.capacityMbps = 3, .loss = 0.01, .blinking = blinking}, 4s, 8s},
    {"Clean2Mbit", {.capacityMbps = 2, .blinking = blinking}, 4s, 8s},
    {"Lossy5Mbit", {.capacityMbps = 5, .loss = 0.03, .blinking = blinking}, 4s, 8s},
    {"Clean1Mbit", {.capacityMbps = 1, .blinking = blinking}, 4s, 10s},
};

class WeakLinkOnDesktop : public test::RunningHost, public testing::WithParamInterface<WeakLinkCase> {
protected:
    // One painter for the cases that run in one program: the first requests of a third one, made after two others
    // had come and gone, were refused as bad requests.
    static void SetUpTestSuite() { painter.emplace(); }
    static void TearDownTestSuite() { painter.reset(); }

    static inline std::optional<test::Painter> painter;
};

TEST_P(WeakLinkOnDesktop, APageShowsSoonComesRightAndStaysRight) {
    const auto& [name, link, shownWithin, rightWithin] = GetParam();
    start();
    const test::LinkTrial trial = test::tryWeakLink(*loop, device, *painter, link);
    const auto seconds = [](const std::optional<Seconds>& time) {
        return time ? fmt::format("{:.2f} s", time->count()) : std::string("never");
    };
    RecordProperty("shown", seconds(trial.shown));
    RecordProperty("right", fmt::format("{}, then at worst {:.2f}, and {:.2f} at the end", seconds(trial.right),
                                        trial.worstAfterRight, trial.meanAtEnd));
    RecordProperty("keyframes and frames given up",
                   fmt::format("{} and {}, {} and {} before the page", trial.keyframes, trial.givenUp,
                               trial.keyframesBefore, trial.givenUpBefore));
    RecordProperty("packets dropped by the queue", trial.overflowed);
    RecordProperty("Mbit/s sent and carried", fmt::format("{:.2f} and {:.2f}", trial.sentMbps, trial.carriedMbps));
    RecordProperty("kbit/s while the caret blinked", static_cast<int>(trial.blinkingKbps));

    EXPECT_LE(trial.shown.value_or(Seconds::max()), shownWithin * test::buildSlowness) << seconds(trial.shown);
    EXPECT_LE(trial.right.value_or(Seconds::max()), rightWithin * test::buildSlowness)
        << seconds(trial.right) << ", " << trial.meanAtEnd << " at the end";
    // That it stays right to the end, with few keyframes beyond the session's first and few frames given up.
    EXPECT_LE(trial.worstAfterRight, test::rightMean) << "after it was right";
    EXPECT_LE(trial.keyframes, 1 + extraKeyframes);
    EXPECT_LE(trial.givenUp, givenUp);
}

INSTANTIATE_TEST_SUITE_P(Links, WeakLinkOnDesktop, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wendrel

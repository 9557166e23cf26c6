#include <algorithm>
#include <random>

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "input/input_acknowledgement_pacer.h"
#include "input/input_receive_window.h"
#include "support/input_encoding/input_encoding.h"

namespace wendrel::input {
namespace {

using namespace test;
using testing::ElementsAre;
using testing::IsEmpty;

// The newest message of a run, whose total so far is `event`.
InputMessage inRun(std::uint64_t first, std::uint64_t last, const wire::RemoteInput& event) {
    InputMessage message = inputMessage(last, event);
    message.motion = motionRun(first, last, event);
    return message;
}

std::vector<std::string> receive(InputReceiveWindow& window, const InputMessage& message) {
    std::vector<std::string> applied;
    for (const auto& [sequence, event, motion] : window.receive(message)) {
        EXPECT_FALSE(motion);
        applied.push_back(event ? fmt::format("{} {} {}", sequence, caseName(event->action), event->x)
                                : fmt::format("{} release", sequence));
    }
    return applied;
}

TEST(InputReceiveWindow, OrdersMessagesAndAppliesEachOnce) {
    InputReceiveWindow window;
    EXPECT_THAT(receive(window, {3}), IsEmpty());
    EXPECT_THAT(receive(window, inputMessage(2, scrollBy(1, 0))), IsEmpty());
    EXPECT_THAT(receive(window, inputMessage(2, scrollBy(2, 0))), IsEmpty());
    EXPECT_THAT(receive(window, {1, moveTo(0, 0)}), IsEmpty()) << "invalid";
    EXPECT_THAT(receive(window, inRun(1, 1, moveTo(0, 0))), IsEmpty()) << "snapshots were not agreed";
    EXPECT_THAT(receive(window, {1}), ElementsAre("1 release", "2 scroll 1", "3 release"));
    EXPECT_THAT(receive(window, {3}), IsEmpty());
    EXPECT_EQ(window.acknowledged(), 3u);

    for (std::uint64_t sequence = 5; sequence < 1000; ++sequence) window.receive({sequence});
    EXPECT_EQ(window.pendingCount(), 511u);
    EXPECT_EQ(window.receive({4}).size(), 512u);
}

TEST(InputReceiveWindow, ReplaysLostMotionFromASnapshot) {
    InputReceiveWindow window(true);
    EXPECT_THAT(receive(window, inRun(1, 3, moveBy(30, 0))), ElementsAre("3 relativeMove 30"));
    InputMessage click = inputMessage(700, buttonInput(0, true));
    click.motion = motionRun(1, 699, moveBy(24'030, 0));
    EXPECT_THAT(receive(window, click),
                ElementsAre("699 relativeMove 8000", "699 relativeMove 8000", "699 relativeMove 8000", "700 button 0"));

    for (std::uint64_t last = 702; last < 710; ++last) window.receive(inRun(702, last, moveTo(0.5, 0)));
    EXPECT_EQ(window.pendingCount(), 1u) << "only the newest of a run is kept";
    EXPECT_THAT(receive(window, {701}), ElementsAre("701 release", "709 move 0.5"));
}

TEST(InputReceiveWindow, DiscardsSnapshotsThatContradictTheRunOrAskTooMuch) {
    InputReceiveWindow window(true);
    window.receive({1});
    window.receive(inRun(2, 2, moveBy(5, 0)));
    for (const auto& bad : {inRun(1, 4, moveBy(9, 0)), inRun(2, 4, moveTo(0, 0)), inRun(2, 4, moveBy(10'240'006, 0))}) {
        EXPECT_THAT(receive(window, bad), IsEmpty());
        EXPECT_EQ(window.acknowledged(), 2u);
        EXPECT_EQ(window.pendingCount(), 0u);
    }
    EXPECT_THAT(receive(window, inRun(2, 4, moveBy(9, 0))), ElementsAre("4 relativeMove 4"));
}

TEST(InputReceiveWindow, WorksUpToTheLastSequenceThereIs) {
    constexpr std::uint64_t last = UINT64_MAX;
    InputReceiveWindow window(true);
    window.receive(inRun(1, last - 2, moveTo(0, 0)));
    window.receive({last});
    EXPECT_EQ(window.receive({last - 1}).size(), 2u);
    EXPECT_EQ(window.acknowledged(), last);
    EXPECT_THAT(receive(window, {1}), IsEmpty());
}

TEST(InputReceiveWindow, PutsEveryClickWhereItWasMadeOverABadLink) {
    std::mt19937 random(7);
    std::vector<InputMessage> sent;
    std::vector<double> clickedAt;
    for (double position = 0; clickedAt.size() < 200; clickedAt.push_back(position)) {
        const std::uint64_t first = sent.size() + 1;
        double total = 0;
        for (auto moves = 1 + random() % 6; moves > 0; --moves) {
            total += static_cast<double>(random() % 21) - 10;
            sent.push_back(inRun(first, sent.size() + 1, moveBy(total, 0)));
        }
        position += total;
        const auto run = sent.back().motion;
        sent.emplace_back(inputMessage(sent.size() + 1, buttonInput(0, true))).motion = run;
    }

    InputReceiveWindow window(true);
    std::vector<double> landedAt;
    double position = 0;
    for (int round = 0; round < 1000 && window.acknowledged() < sent.size(); ++round) {
        const auto unacknowledged = sent.begin() + window.acknowledged();
        std::vector<InputMessage> burst(unacknowledged,
                                        unacknowledged + std::min<long>(40, sent.end() - unacknowledged));
        std::ranges::shuffle(burst, random);
        for (const InputMessage& message : burst) {
            if (random() % 3 == 0) continue;
            for (const InputMessage& applied : window.receive(message)) {
                position += applied.event->x;
                if (applied.event->down) landedAt.push_back(position);
            }
        }
    }
    EXPECT_EQ(landedAt, clickedAt);
}

TEST(InputAcknowledgementPacer, HoldsBackAllButTheHighestUntilItsDeadline) {
    InputAcknowledgementPacer pacer;
    EXPECT_EQ(pacer.submit(5, Uptime{0ms}), 5u);
    EXPECT_EQ(pacer.deadline(), std::nullopt);
    EXPECT_EQ(pacer.submit(7, Uptime{1ms}), std::nullopt);
    EXPECT_EQ(pacer.submit(6, Uptime{1ms}), std::nullopt);
    EXPECT_EQ(pacer.deadline(), Uptime{2ms});
    EXPECT_EQ(pacer.flush(Uptime{2ms}), 7u);
    EXPECT_EQ(pacer.flush(Uptime{4ms}), std::nullopt);
    EXPECT_EQ(pacer.submit(8, Uptime{5ms}), 8u);
}

}  // namespace
}  // namespace wendrel::input

#include "capture/av1/rest_record.h"

#include <gtest/gtest.h>

namespace wendrel::capture {
namespace {

using Errors = RestRecord::Errors;

// Four superblocks across and two down, the last row and column narrower than the others.
constexpr std::size_t width = 224, height = 120;
constexpr std::size_t across = width / RestRecord::blockSide, down = (height + 7) / RestRecord::blockSide;

// The errors of every 8×8 block: those of each superblock alike, and a superblock that is not named is right.
std::vector<Errors> picture(const std::map<std::size_t, std::uint8_t>& off) {
    std::vector<Errors> blocks(across * down);
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const std::size_t superblock = block / across / 8 * 4 + block % across / 8;
        if (const auto found = off.find(superblock); found != off.end()) blocks[block] = {found->second, 0, 0};
    }
    return blocks;
}

struct Screen {
    std::vector<std::uint32_t> digests = std::vector<std::uint32_t>(8, 1), details = std::vector<std::uint32_t>(8, 100);
    RestRecord::Screen with(int quantizer) const { return {digests, details, quantizer}; }
};

// A record of a screen that a keyframe at the finest rung made right, and then changed where `off` says.
RestRecord changed(const std::map<std::size_t, std::uint8_t>& off, int quantizer = 255) {
    RestRecord record(width, height);
    Screen screen;
    record.noteKeyframe(RestRecord::rungs.back(), screen.with(255));
    record.look(picture({}), screen.with(255));
    for (const auto& [superblock, error] : off) screen.digests[superblock] = 2;
    record.look(picture(off), screen.with(quantizer));
    return record;
}

std::vector<std::uint32_t> planned(const RestRecord& record, std::size_t bytes, std::size_t most = 99) {
    const auto plan = record.plan(bytes, most);
    return plan ? plan->superblocks : std::vector<std::uint32_t>{};
}

TEST(RestRecord, OwesWhatChangedUntilItIsRightOrAtTheFinestRung) {
    RestRecord record = changed({{1, 30}, {6, 10}});
    EXPECT_EQ(record.superblocks(), 8U);
    EXPECT_TRUE(record.owed(1));
    EXPECT_TRUE(record.owed(6));
    EXPECT_FALSE(record.owed(0)) << "right";
    EXPECT_EQ(planned(record, 1'000'000), (std::vector<std::uint32_t>{1, 6})) << "the worst error first";
    const auto all = record.plan(1'000'000, 99);
    EXPECT_EQ(all->rung, RestRecord::finestRung) << "a budget that pays for all goes as far as it can at once";

    // The frame that coded both brought one right and left the other just off; at the finest rung it is paid.
    record.noteCoded(*all, 5'000);
    record.look(picture({{6, 3}}));
    EXPECT_FALSE(record.owesAnything());
    EXPECT_EQ(record.plan(1'000'000, 99), std::nullopt);
    EXPECT_FALSE(record.wantsRefresh()) << "it came closer";

    // A change coded at index 40 has passed the rungs coarser than that.
    RestRecord fine = changed({{2, 20}}, 40);
    EXPECT_EQ(fine.plan(0, 99)->rung, rungsPassed(40));
    EXPECT_EQ(rungsPassed(255), 0);
    EXPECT_EQ(rungsPassed(160), 1);
    EXPECT_EQ(rungsPassed(RestRecord::rungs.back()), RestRecord::finestRung + 1);
}

TEST(RestRecord, TakesAsMuchAsTheBudgetPaysForTheLowestRungFirst) {
    RestRecord record = changed({{0, 40}, {1, 30}, {2, 20}, {3, 10}});
    const double perUnit = record.bytesPerError(0);
    // What a superblock weighs: its detail and, for each of its blocks, their error. The last column of superblocks
    // has 32 blocks, the others 64.
    const auto costs = [&](std::initializer_list<std::pair<std::size_t, std::size_t>> superblocks) {
        double sum = 0;
        for (const auto& [blocks, error] : superblocks) sum += static_cast<double>(100 + blocks * error);
        return static_cast<std::size_t>(150 + sum * perUnit);
    };

    const struct {
        const char* why;
        std::size_t bytes, most;
        std::vector<std::uint32_t> superblocks;
    } cases[] = {
        {"a spent budget still codes the worst one", 0, 99, {0}},
        {"as many as fit, the worst first", costs({{64, 40}, {64, 30}}), 99, {0, 1}},
        {"no more than the encoder codes in time", 1'000'000'000, 3, {0, 1, 2}},
    };
    for (const auto& [why, bytes, most, superblocks] : cases)
        EXPECT_EQ(planned(record, bytes, most), superblocks) << why;

    // Every owed superblock goes one rung before any goes further.
    const auto first = record.plan(costs({{64, 40}, {64, 30}}), 99);
    ASSERT_EQ(first->rung, 0);
    record.noteCoded(*first, first->likelyBytes);
    record.look(picture({{0, 20}, {1, 15}, {2, 20}, {3, 10}}));
    const auto second = record.plan(costs({{64, 20}, {32, 10}}), 99);
    EXPECT_EQ(second->rung, 0);
    EXPECT_EQ(second->superblocks, (std::vector<std::uint32_t>{2, 3}));
    record.noteCoded(*second, second->likelyBytes);
    record.look(picture({{0, 20}, {1, 15}, {2, 10}, {3, 5}}));
    EXPECT_EQ(record.plan(0, 99)->rung, 1) << "then the next rung";
    EXPECT_GT(record.wantedBytes(), 0U);
}

TEST(RestRecord, LearnsWhatARungCostsAndBelievesAnOverspendAtOnce) {
    RestRecord record = changed({{0, 40}, {1, 40}});
    const auto plan = record.plan(1'000'000, 99);
    const double first = record.bytesPerError(plan->rung);
    record.noteCoded(*plan, plan->likelyBytes * 3);
    EXPECT_GT(record.bytesPerError(plan->rung), 2.5 * first) << "dearer";
    const double dear = record.bytesPerError(plan->rung);

    RestRecord cheap = changed({{0, 40}, {1, 40}});
    const auto other = cheap.plan(1'000'000, 99);
    cheap.noteCoded(*other, 150);
    EXPECT_LT(cheap.bytesPerError(other->rung), first) << "cheaper";
    EXPECT_GT(cheap.bytesPerError(other->rung), 0) << "but not at once for nothing";
    EXPECT_GT(dear, cheap.bytesPerError(other->rung));
}

TEST(RestRecord, AKeyframeOrASpoiltPictureSetsWhatIsOwedAgain) {
    // A keyframe of index 40 leaves every superblock at the rungs coarser than that, and the rest goes on where
    // the picture is still off.
    RestRecord record = changed({{1, 30}});
    Screen screen;
    screen.digests[1] = 2;
    record.noteKeyframe(40, screen.with(255));
    record.look(picture({{1, 5}, {4, 5}}));
    EXPECT_TRUE(record.owed(1));
    EXPECT_TRUE(record.owed(4));
    EXPECT_EQ(record.plan(0, 99)->rung, rungsPassed(40));

    // A superblock whose screen stayed but whose picture another frame spoilt is owed from the start.
    RestRecord spoilt = changed({});
    spoilt.look(picture({{5, 12}}));
    EXPECT_TRUE(spoilt.owed(5));
    EXPECT_EQ(spoilt.plan(0, 99)->rung, 0);

    // One that the finest rung brought no closer wants a keyframe; without one it leaves the record.
    RestRecord stuck = changed({{3, 9}}, RestRecord::rungs.back() + 1);
    const auto plan = stuck.plan(1'000'000, 99);
    ASSERT_EQ(plan->rung, RestRecord::finestRung);
    stuck.noteCoded(*plan, 200);
    stuck.look(picture({{3, 9}}));
    EXPECT_TRUE(stuck.wantsRefresh());
    stuck.forgoRefresh();
    EXPECT_FALSE(stuck.owesAnything());

    // A change beside what a frame of the rest coded may spoil it again: that is owed again, and says nothing of
    // whether the library skips what it is given.
    RestRecord typed = changed({{3, 9}});
    const auto letter = typed.plan(1'000'000, 99);
    typed.noteCoded(*letter, 200);
    Screen next;
    next.digests[3] = 2;
    next.digests[2] = 3;
    typed.look(picture({{2, 20}, {3, 9}}), next.with(255));
    EXPECT_FALSE(typed.wantsRefresh());
    EXPECT_TRUE(typed.owed(2));
    EXPECT_TRUE(typed.owed(3));
}

}  // namespace
}  // namespace wendrel::capture

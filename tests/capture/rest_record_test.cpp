#include "capture/av1/rest_record.h"

#include <array>
#include <functional>
#include <map>
#include <span>

#include <gtest/gtest.h>

namespace wendrel::capture {
namespace {

using Errors = RestRecord::Errors;

// Four superblocks across and two down, the last row and column narrower than the others.
constexpr std::size_t width = 224, height = 120;
constexpr std::size_t across = width / RestRecord::blockSide, down = (height + 7) / RestRecord::blockSide;

// The errors of every 8×8 block: those of each superblock alike, in brightness and, where given, in colour, and a
// superblock that is not named is right.
std::vector<Errors> picture(const std::map<std::size_t, std::uint8_t>& off, std::uint8_t colour = 0) {
    std::vector<Errors> blocks(across * down);
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const std::size_t superblock = block / across / 8 * 4 + block % across / 8;
        if (const auto found = off.find(superblock); found != off.end()) {
            blocks[block] = {{found->second, colour, colour}};
        }
    }
    return blocks;
}

struct Screen {
    std::vector<std::uint32_t> digests = std::vector<std::uint32_t>(8, 1);
    std::vector<RestRecord::Detail> details = std::vector<RestRecord::Detail>(8, {100});
    RestRecord::Screen view() const { return {digests, details}; }
};

// A record of a screen that a keyframe at the finest rung made right, and that a change at `time` then coded where
// `off` says, at this quantiser index, leaving those errors.
RestRecord changed(const std::map<std::size_t, std::uint8_t>& off, int quantizer = 255, RestRecord::Time time = 0,
                   std::uint8_t colour = 0) {
    RestRecord record(width, height);
    Screen screen;
    record.noteKeyframe(RestRecord::rungs.back(), screen.view(), 0, picture({}));
    std::vector<std::uint32_t> coded;
    for (const auto& [superblock, error] : off) {
        screen.digests[superblock] = 2;
        coded.push_back(static_cast<std::uint32_t>(superblock));
    }
    EXPECT_EQ(record.changedIn(screen.digests), coded);
    record.noteChange({coded, quantizer, screen.view(), time}, record.around(coded), picture(off, colour));
    return record;
}

// The errors of a picture that is right but in superblock 3, whose blocks are `mean` off in brightness, and one sample
// of the first of them `farthest` off.
std::vector<Errors> strayBlocks(std::uint8_t mean, std::uint8_t farthest) {
    std::vector<Errors> blocks = picture({{3, mean}});
    blocks[24].farthest = farthest;
    return blocks;
}

// A record of a screen that a keyframe at the finest rung made right, and that a change at this quantiser index then
// coded in superblock 3, leaving those errors.
RestRecord strayAfter(int quantizer, std::uint8_t mean, std::uint8_t farthest) {
    RestRecord record(width, height);
    Screen screen;
    record.noteKeyframe(RestRecord::rungs.back(), screen.view(), 0, picture({}));
    screen.digests[3] = 2;
    const std::vector<std::uint32_t> coded{3};
    record.noteChange({coded, quantizer, screen.view(), 0}, record.around(coded), strayBlocks(mean, farthest));
    return record;
}

std::vector<std::uint32_t> planned(const RestRecord& record, std::size_t bytes, std::size_t most = 99) {
    const auto plan = record.plan(bytes, most);
    return plan ? plan->superblocks : std::vector<std::uint32_t>{};
}

TEST(RestRecord, OwesWhatChangedUntilItIsRightOrAtTheFinestRung) {
    // The library refines colour a frame behind brightness, so a budget that pays for all goes two rungs further at
    // once where colour is off, and straight to the finest where only brightness is.
    for (const auto& [colour, rung] : {std::pair<std::uint8_t, int>{2, 2}, {1, RestRecord::finestRung}}) {
        EXPECT_EQ(changed({{1, 30}, {6, 10}}, 255, 0, colour).plan(1'000'000, 99)->rung, rung) << int{colour};
    }
    EXPECT_EQ(changed({{1, 30}, {6, 10}}, 255, 0, 2).plan(3'000, 99)->rung, 0) << "unless it pays for less";

    RestRecord record = changed({{1, 30}, {6, 10}}, 255, 0, 2);
    EXPECT_EQ(record.superblocks(), 8U);
    EXPECT_TRUE(record.owed(1));
    EXPECT_TRUE(record.owed(6));
    EXPECT_FALSE(record.owed(0)) << "right";
    EXPECT_EQ(planned(record, 1'000'000), (std::vector<std::uint32_t>{1, 6})) << "the worst error first";
    const auto all = record.plan(1'000'000, 99);
    EXPECT_EQ(all->rung, 2);

    // The frame that coded both brought one right and left the other just off, and the finest rung goes on while
    // it brings that clearly closer. Then it is paid.
    record.noteCoded(*all, 5'000, picture({{6, 3}}));
    EXPECT_FALSE(record.owed(1));
    const auto again = record.plan(1'000'000, 99);
    ASSERT_NE(again, std::nullopt);
    EXPECT_EQ(again->rung, RestRecord::finestRung);
    EXPECT_EQ(again->superblocks, std::vector<std::uint32_t>{6});
    record.noteCoded(*again, 500, picture({{6, 3}}));
    EXPECT_FALSE(record.owesAnything());
    EXPECT_EQ(record.plan(1'000'000, 99), std::nullopt);
    EXPECT_FALSE(record.wantsRefresh()) << "it came closer, and is only just off";

    // A change coded at index 40 has passed the rungs coarser than that.
    RestRecord fine = changed({{2, 20}}, 40);
    EXPECT_EQ(fine.plan(0, 99)->rung, rungsPassed(40));
    EXPECT_EQ(rungsPassed(255), 0);
    EXPECT_EQ(rungsPassed(160), 1);
    EXPECT_EQ(rungsPassed(RestRecord::rungs.back()), RestRecord::finestRung + 1);

    // A block that is right on the whole but has a sample far off, as a stroke of text left after a scroll, is off.
    for (const auto& [farthest, owed] : {std::pair<std::uint8_t, bool>{40, true}, {RestRecord::strayError, false}}) {
        EXPECT_EQ(strayAfter(40, 1, farthest).owed(3), owed) << int{farthest};
    }
}

// A superblock that a change coded coarser than every rung is owed the first rung even where it looks right, since
// the error that such an index leaves within the visible one still shows; once a rung has coded it, it is paid, and
// the rest ends.
TEST(RestRecord, OwesTheFirstRungWhereAChangeCameCoarserThanItHoweverRightItLooks) {
    for (const auto& [quantizer, owed] : {std::pair{244, true}, {255, true}, {160, false}, {40, false}}) {
        const RestRecord record = changed({{1, RestRecord::visibleError}, {6, 0}}, quantizer);
        EXPECT_EQ(record.owed(1), owed) << quantizer;
        EXPECT_EQ(record.owed(6), owed) << quantizer;
        EXPECT_FALSE(record.owed(0)) << "not coded";
    }
    RestRecord record = changed({{1, RestRecord::visibleError}, {6, 0}}, 244);
    const auto first = record.plan(1'000'000, 99);
    ASSERT_NE(first, std::nullopt);
    EXPECT_EQ(first->superblocks, (std::vector<std::uint32_t>{1, 6}));
    record.noteCoded(*first, 2'000, picture({{1, RestRecord::visibleError}}));
    EXPECT_FALSE(record.owesAnything());
    EXPECT_EQ(record.plan(1'000'000, 99), std::nullopt);
}

// What a frame of the rest cost for each unit, at most, at each rung, of text, smooth pictures and grain, on the
// bench's pages, dialogs, scrolled text, photos, grain and noise.
constexpr std::array<std::array<double, RestRecord::textures>, RestRecord::rungs.size()> mostMeasured{{
    {0.18, 0.03, 0.16},
    {0.20, 0.11, 0.32},
    {0.37, 0.41, 0.28},
    {0.26, 0.37, 0.31},
    {0.91, 1.76, 0.54},
}};

// Before a frame has told what a texture costs at a rung, a rest plans by a first guess. It is high enough that no
// frame comes out dearer than the third that a plan leaves, and low enough that a page that a reader scrolled goes
// straight to the finest rung where the budget pays for what text costs there.
TEST(RestRecord, PlansByFirstGuessesThatKeepToTheBudget) {
    using enum RestRecord::Texture;
    const std::vector<std::uint32_t> coded{0, 1, 2};
    constexpr double weight = 100 + 64 * 40;
    for (const RestRecord::Texture texture : {edges, smooth, grain}) {
        // Bytes of the budget for each unit of what is owed: a quarter second of 20 Mbit/s leaves about 4 for a page
        // scrolled by three lines.
        for (const double perUnit : {0.2, 1.0, 4.0}) {
            RestRecord record(width, height);
            Screen screen;
            record.noteKeyframe(RestRecord::rungs.back(), screen.view(), 0, picture({}));
            for (const std::uint32_t superblock : coded) {
                screen.digests[superblock] = 2;
                screen.details[superblock] = {100, texture};
            }
            record.noteChange({coded, 255, screen.view(), 0}, record.around(coded),
                              picture({{0, 40}, {1, 40}, {2, 40}}));
            const auto budget = static_cast<double>(150 + 3 * weight * perUnit);
            const auto plan = record.plan(static_cast<std::size_t>(budget), 99);
            ASSERT_NE(plan, std::nullopt);
            const double perUnitAtMost =
                mostMeasured.at(static_cast<std::size_t>(plan->rung)).at(static_cast<std::size_t>(texture));
            const double most = 150 + static_cast<double>(plan->superblocks.size()) * weight * perUnitAtMost;
            EXPECT_LE(most, budget * 4 / 3) << static_cast<int>(texture) << " at " << perUnit << " a unit";
            if (texture == edges && perUnit >= 4) {
                EXPECT_EQ(plan->rung, RestRecord::finestRung);
                EXPECT_EQ(plan->superblocks, coded);
            }
        }
    }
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
    record.noteCoded(*first, first->likelyBytes, picture({{0, 20}, {1, 15}, {2, 20}, {3, 10}}));
    const auto second = record.plan(costs({{64, 20}, {32, 10}}), 99);
    EXPECT_EQ(second->rung, 0);
    EXPECT_EQ(second->superblocks, (std::vector<std::uint32_t>{2, 3}));
    record.noteCoded(*second, second->likelyBytes, picture({{0, 20}, {1, 15}, {2, 10}, {3, 5}}));
    EXPECT_EQ(record.plan(0, 99)->rung, 1) << "then the next rung";
    EXPECT_GT(record.wantedBytes(), 0U);
}

TEST(RestRecord, LearnsWhatARungCostsAndBelievesAnOverspendAtOnce) {
    RestRecord record = changed({{0, 40}, {1, 40}});
    const auto plan = record.plan(1'000'000, 99);
    const double first = record.bytesPerError(plan->rung);
    record.noteCoded(*plan, plan->likelyBytes * 3, picture({}));
    EXPECT_GT(record.bytesPerError(plan->rung), 2.5 * first) << "dearer";
    const double dear = record.bytesPerError(plan->rung);

    RestRecord cheap = changed({{0, 40}, {1, 40}});
    const auto other = cheap.plan(1'000'000, 99);
    cheap.noteCoded(*other, 150, picture({}));
    EXPECT_LT(cheap.bytesPerError(other->rung), first) << "cheaper";
    EXPECT_GT(cheap.bytesPerError(other->rung), 0) << "but not at once for nothing";
    EXPECT_GT(dear, cheap.bytesPerError(other->rung));
}

// At one index grain costs several times what text does for each unit of detail and error: what text taught a rung
// says nothing of grain, and a frame of both teaches grain what text did not cost of it.
TEST(RestRecord, LearnsWhatEachTextureCostsApart) {
    using enum RestRecord::Texture;
    Screen screen;
    screen.details[2] = screen.details[3] = {100, grain};
    RestRecord record(width, height);
    record.noteKeyframe(RestRecord::rungs.back(), screen.view(), 0, picture({}));
    // Changes at index 32, which leave only the finest rung owed.
    constexpr int finest = RestRecord::finestRung;
    const auto change = [&](std::vector<std::uint32_t> coded, std::uint32_t digest) {
        for (const std::uint32_t superblock : coded) screen.digests[superblock] = digest;
        std::map<std::size_t, std::uint8_t> off;
        for (const std::uint32_t superblock : coded) off[superblock] = 40;
        record.noteChange({coded, RestRecord::rungs.at(finest - 1), screen.view(), 0}, record.around(coded),
                          picture(off));
    };
    // The weight of a superblock of 64 blocks 40 off, and what frames of each texture cost for each unit of it.
    constexpr double weight = 100 + 64 * 40;
    const double first = record.bytesPerError(finest, grain), text = 0.2, grainy = first / 2;

    change({0, 1}, 2);
    const auto page = record.plan(1'000'000, 99);
    ASSERT_EQ(page->rung, finest);
    record.noteCoded(*page, static_cast<std::size_t>(150 + 2 * weight * text), picture({}));
    const double taught = record.bytesPerError(finest, edges);
    EXPECT_LT(taught, first);
    EXPECT_EQ(record.bytesPerError(finest, grain), first);

    change({2, 3}, 3);
    const auto budget = static_cast<std::size_t>(150 + 2 * weight * taught);
    EXPECT_EQ(planned(record, budget), std::vector<std::uint32_t>{2}) << "grain is not planned by what text cost";

    change({1, 2}, 4);
    const auto both = record.plan(1'000'000, 99);
    ASSERT_EQ(both->superblocks, (std::vector<std::uint32_t>{1, 2}));
    record.noteCoded(*both, static_cast<std::size_t>(150 + weight * (taught + grainy)), picture({}));
    EXPECT_EQ(record.bytesPerError(finest, edges), taught);
    EXPECT_NEAR(record.bytesPerError(finest, grain), grainy, 0.01);

    // A frame of a page and the flat ground of one corner of a dialog, which costs half as much again as the page was
    // believed to: the corner was believed to be too small a part of it to tell what it cost apart from how far off
    // the page's own figure was, and it says nothing of what a photo costs.
    screen.details[2] = {100, edges};
    screen.details[3] = {0, smooth};
    const std::vector<std::uint32_t> opened{0, 1, 2, 3};
    for (const std::uint32_t superblock : opened) screen.digests[superblock] = 5;
    record.noteChange({opened, RestRecord::rungs.at(finest - 1), screen.view(), 0}, record.around(opened),
                      picture({{0, 200}, {1, 200}, {2, 200}, {3, 2}}));
    const double photo = record.bytesPerError(finest, smooth);
    const auto dialog = record.plan(1'000'000, 99);
    ASSERT_EQ(dialog->superblocks, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    record.noteCoded(*dialog, static_cast<std::size_t>(150 + 1.5 * 3 * (100 + 64 * 200) * taught), picture({}));
    EXPECT_LE(record.bytesPerError(finest, smooth), photo) << "a photo is not planned by what the page's spread cost";
    EXPECT_GT(record.bytesPerError(finest, edges), taught) << "the page's figure takes what the frame cost";
}

// Where a frame codes less of the screen, the library passes over much of what it is given, and such a frame costs a
// part of what one that it codes in full does: a frame of a fifth of the screen or more is planned by what frames that
// came clearly closer cost, not by what the cheap ones taught the rung.
TEST(RestRecord, PlansABroadFrameByWhatFramesThatCameCloserCost) {
    // Every superblock 40 off, in frames of one superblock, which is narrow on a screen of eight, or of two, which is
    // broad.
    std::map<std::size_t, std::uint8_t> off;
    for (std::size_t superblock = 0; superblock < 8; ++superblock) off[superblock] = 40;
    RestRecord record = changed(off);
    constexpr double weight = 100 + 64 * 40;
    const double first = record.bytesPerError(0);
    const auto codeOne = [&](bool closer) {
        const auto plan = record.plan(static_cast<std::size_t>(150 + weight * first), 99);
        ASSERT_EQ(plan->superblocks.size(), 1U);
        std::map<std::size_t, std::uint8_t> left = off;
        if (closer) left.erase(plan->superblocks.front());
        // Half of what it was planned at.
        record.noteCoded(*plan, static_cast<std::size_t>(150 + weight * first / 2), picture(left));
    };
    codeOne(false);
    const double taught = record.bytesPerError(0);
    ASSERT_LT(taught, first);
    const auto twoAtWhatWasTaught = static_cast<std::size_t>(150 + 2 * weight * taught);
    EXPECT_EQ(planned(record, twoAtWhatWasTaught).size(), 1U) << "after a frame that the library passed over";

    codeOne(true);
    EXPECT_EQ(planned(record, twoAtWhatWasTaught).size(), 2U) << "after one that it coded";
}

// A caret or a clock beside a still page codes a superblock at a time, in frames that cost about what any frame does,
// 89 to 339 bytes here. They say nothing of what coding costs, cheaper or dearer: a whole screen after them is planned
// by what the page taught.
TEST(RestRecord, LearnsNothingFromFramesThatCodeNextToNothing) {
    // A page that costs next to nothing at its rung, shown four times over, so that the rung believes it.
    RestRecord record = changed({});
    Screen screen;
    int rung = 0;
    for (std::uint32_t shown = 0; shown < 4; ++shown) {
        const std::vector<std::uint32_t> coded{0, 1, 2};
        for (const std::uint32_t superblock : coded) screen.digests[superblock] = 20 + shown;
        record.noteChange({coded, 255, screen.view(), 0}, record.around(coded), picture({{0, 40}, {1, 40}, {2, 40}}));
        const auto page = record.plan(1'000'000, 99);
        rung = page->rung;
        record.noteCoded(*page, 1'000, picture({}));
    }
    const double taught = record.bytesPerError(rung);

    for (std::uint32_t second = 0; second < 10; ++second) {
        screen.digests[3] = 10 + second;
        const std::vector<std::uint32_t> coded{3};
        record.noteChange({coded, 255, screen.view(), second}, record.around(coded), picture({{3, 2}}));
        const auto clock = record.plan(1'000'000, 99);
        ASSERT_EQ(clock->superblocks, coded);
        ASSERT_EQ(clock->rung, rung);
        record.noteCoded(*clock, second % 2 == 0 ? 89 : 339, picture({}));
    }
    EXPECT_EQ(record.bytesPerError(rung), taught);

    // Nor, where nothing has taught a rung, do they bring its first guess down further than one frame may: a clock's
    // frames had brought what text costs at the finest rung so far down that the first frame of a page there was
    // planned at a sixteenth of what it took.
    RestRecord fresh = changed({});
    std::optional<double> guess;
    for (std::uint32_t second = 0; second < 10; ++second) {
        screen.digests[3] = 30 + second;
        const std::vector<std::uint32_t> coded{3};
        fresh.noteChange({coded, 255, screen.view(), second}, fresh.around(coded), picture({{3, 2}}));
        const auto clock = fresh.plan(1'000'000, 99);
        ASSERT_TRUE(clock);
        rung = clock->rung;
        if (!guess) guess = fresh.bytesPerError(rung);
        fresh.noteCoded(*clock, second % 2 == 0 ? 89 : 339, picture({}));
    }
    EXPECT_GE(fresh.bytesPerError(rung) * 4, *guess);
}

TEST(RestRecord, AKeyframeOrASpoiltPictureSetsWhatIsOwedAgain) {
    // A keyframe of index 40 leaves every superblock at the rungs coarser than that, and the rest goes on where
    // the picture is still off.
    RestRecord record = changed({{1, 30}});
    Screen screen;
    screen.digests[1] = 2;
    record.noteKeyframe(40, screen.view(), 0, picture({{1, 5}, {4, 5}}));
    EXPECT_TRUE(record.owed(1));
    EXPECT_TRUE(record.owed(4));
    EXPECT_EQ(record.plan(0, 99)->rung, rungsPassed(40));

    // A change that left a superblock beside it further off owes it again from its own index; one not beside it
    // was not measured, and what the errors say of it is not read.
    RestRecord spoilt = changed({{1, 30}}, 100, 0);
    Screen next;
    next.digests[1] = 3;
    const std::vector<std::uint32_t> coded{1};
    spoilt.noteChange({coded, 200, next.view(), 0}, spoilt.around(coded), picture({{1, 30}, {5, 12}, {6, 1}, {7, 40}}));
    EXPECT_EQ(spoilt.around(coded), (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_TRUE(spoilt.owed(5));
    EXPECT_FALSE(spoilt.owed(6)) << "within a level";
    EXPECT_FALSE(spoilt.owed(7)) << "not measured";
    EXPECT_EQ(spoilt.plan(0, 99)->rung, rungsPassed(200));

    // One that the finest rung brought no closer wants a keyframe; no rung codes it again.
    RestRecord stuck = changed({{3, 9}}, RestRecord::rungs.back() + 1);
    const auto plan = stuck.plan(1'000'000, 99);
    ASSERT_EQ(plan->rung, RestRecord::finestRung);
    stuck.noteCoded(*plan, 200, picture({{3, 9}}));
    EXPECT_TRUE(stuck.wantsRefresh());
    EXPECT_FALSE(stuck.owesAnything());

    // So does one that a change finer than the finest rung left a few samples far off, though it is about right on
    // the whole: the library passed over it there, and no rung would code it again.
    for (const auto& [farthest, owed] : {std::pair<std::uint8_t, bool>{26, true}, {RestRecord::strayError, false}}) {
        RestRecord passedOver = strayAfter(4, 4, farthest);
        ASSERT_EQ(passedOver.owed(3), owed) << int{farthest};
        if (!owed) continue;
        const auto again = passedOver.plan(1'000'000, 99);
        EXPECT_EQ(again->rung, RestRecord::finestRung);
        passedOver.noteCoded(*again, 200, strayBlocks(4, farthest));
        EXPECT_TRUE(passedOver.wantsRefresh());
    }
}

// A keyframe codes afresh what a change and its rest took rung by rung, and is held where that came to more than it
// may take; what was coded afresh again, or never with a known size, says nothing.
TEST(RestRecord, ReckonsWhatCodingAfreshTakesByWhatTakingItToEachRungCost) {
    // Superblocks 0 to 3 change in a frame of 4,000 bytes at index 160, and the rest takes them to 100 for 20,000
    // bytes and to 60 for 40,000; the others came with the first keyframe, whose size was not given.
    RestRecord record(width, height);
    Screen screen;
    record.noteKeyframe(RestRecord::rungs.back(), screen.view(), 0, picture({}));
    const std::vector<std::uint32_t> coded{0, 1, 2, 3};
    const std::map<std::size_t, std::uint8_t> off{{0, 9}, {1, 9}, {2, 9}, {3, 9}};
    for (const std::uint32_t superblock : coded) screen.digests[superblock] = 2;
    record.noteChange({coded, 160, screen.view(), 0, 4'000}, record.around(coded), picture(off));
    record.noteCoded({1, coded}, 20'000, picture(off));
    record.noteCoded({2, coded}, 40'000, picture(off));

    const std::vector<std::uint32_t> half{0, 1}, unknown{4, 5, 6, 7};
    const struct {
        const char* why;
        std::span<const std::uint32_t> superblocks;
        std::size_t bytes;
        int index;
    } cases[] = {
        {"all that the rest reached fits", coded, 64'000, 0},
        {"rung 60 would not fit", coded, 63'999, 100},
        {"nor rung 100", coded, 23'999, 160},
        {"nor the change's own index", coded, 3'999, 160},
        {"half of them at half the bytes", half, 32'000, 0},
        {"and a byte less", half, 31'999, 100},
        {"of unknown size", unknown, 1, 0},
    };
    for (const auto& [why, superblocks, bytes, index] : cases) {
        EXPECT_EQ(record.finestIndexWithin(bytes, superblocks), index) << why;
    }

    // A keyframe of 8,000 bytes codes all of them afresh again, and what the rest spent before counts no longer.
    record.noteKeyframe(100, screen.view(), 0, picture(off), 8'000);
    EXPECT_EQ(record.finestIndexWithin(4'000, coded), 0);
    EXPECT_EQ(record.finestIndexWithin(3'999, coded), 160);
}

// A superblock that the finest rung brought no closer stays as wrong as it is until something codes it afresh: it wants
// a keyframe until one comes or a change codes that very superblock, however often the screen changes elsewhere, as
// beside a clock that ticks before a keyframe fits.
TEST(RestRecord, WantsAKeyframeUntilOneOrAChangeCodesWhatTheFinestRungDidNotBringCloser) {
    const auto stuckThen = [](const std::function<void(RestRecord&, Screen&)>& next) {
        RestRecord record = changed({{3, 9}}, RestRecord::rungs.back() + 1);
        const auto plan = record.plan(1'000'000, 99);
        record.noteCoded(*plan, 200, picture({{3, 9}}));
        Screen screen;
        screen.digests[3] = 2;
        next(record, screen);
        return record.wantsRefresh();
    };
    const auto change = [](std::uint32_t superblock) {
        return [=](RestRecord& record, Screen& screen) {
            for (std::uint32_t tick = 0; tick < 3; ++tick) {
                screen.digests[superblock] = 10 + tick;
                const std::vector<std::uint32_t> coded{superblock};
                record.noteChange({coded, 255, screen.view(), tick}, record.around(coded),
                                  picture({{3, 9}, {superblock, 0}}));
            }
        };
    };
    const struct {
        const char* why;
        std::function<void(RestRecord&, Screen&)> next;
        bool wanted;
    } cases[] = {
        {"nothing since", [](RestRecord&, Screen&) {}, true},
        {"a clock beside it", change(2), true},
        {"a clock far from it", change(4), true},
        {"a change of it", change(3), false},
        {"a keyframe",
         [](RestRecord& record, Screen& screen) { record.noteKeyframe(8, screen.view(), 5, picture({})); }, false},
    };
    for (const auto& [why, next, wanted] : cases) EXPECT_EQ(stuckThen(next), wanted) << why;
}

// No frame of the rest may cost more than a full budget pays for. A superblock that alone is believed to cost more
// at its rung waits, while the rest goes on with the others and ends without it; once a dearer frame may be sent, it
// is owed again.
TEST(RestRecord, PassesOverWhatNoFrameMayPayForAndEndsWithoutIt) {
    using enum RestRecord::Texture;
    RestRecord record(width, height);
    Screen screen;
    record.noteKeyframe(RestRecord::rungs.back(), screen.view(), 0, picture({}));
    screen.details[1] = {12'000, grain};
    const std::vector<std::uint32_t> coded{1, 2};
    for (const std::uint32_t superblock : coded) screen.digests[superblock] = 2;
    record.noteChange({coded, 255, screen.view(), 0}, record.around(coded), picture({{1, 40}, {2, 20}}));
    // A quarter second of 100 kbit/s, less the third that a frame may come out dearer.
    constexpr std::size_t ceiling = 3'125 * 3 / 4;
    ASSERT_GT(record.plan(1'000'000, 99, RestRecord::always)->likelyBytes, ceiling) << "the grain alone";

    for (int frame = 0; frame < 10 && record.wantedBytes(RestRecord::always, ceiling) > 0; ++frame) {
        const auto plan = record.plan(ceiling, 99, RestRecord::always, ceiling);
        ASSERT_NE(plan, std::nullopt);
        EXPECT_EQ(plan->superblocks, std::vector<std::uint32_t>{2});
        EXPECT_LE(plan->likelyBytes, ceiling);
        record.noteCoded(*plan, plan->likelyBytes, picture({{1, 40}}));
    }
    EXPECT_EQ(record.wantedBytes(RestRecord::always, ceiling), 0U) << "the rest ends";
    EXPECT_EQ(record.plan(ceiling, 99, RestRecord::always, ceiling), std::nullopt);
    EXPECT_TRUE(record.owed(1)) << "and the record still says what is off";
    EXPECT_EQ(planned(record, 100'000), std::vector<std::uint32_t>{1}) << "on a faster link";
}

// Beside a change that goes on, what has stayed as it is for a while is rested, and what keeps changing is not.
TEST(RestRecord, ARestBesideChangesTakesOnlyWhatHasStayed) {
    RestRecord record = changed({{1, 30}}, 255, 1'000);
    const auto planned = [&](RestRecord::Time quietSince) {
        const auto plan = record.plan(1'000'000, 99, quietSince);
        return plan ? plan->superblocks : std::vector<std::uint32_t>{};
    };
    EXPECT_EQ(planned(999), std::vector<std::uint32_t>{}) << "changed since";
    EXPECT_EQ(record.wantedBytes(999), 0U);
    EXPECT_EQ(planned(1'000), std::vector<std::uint32_t>{1});

    // A spinner at 2 s in superblock 6, coded coarsely.
    Screen screen;
    screen.digests[1] = 2;
    EXPECT_EQ(record.changedIn(screen.digests), std::vector<std::uint32_t>{}) << "the screen as last given";
    screen.digests[6] = 5;
    const std::vector<std::uint32_t> spinner = record.changedIn(screen.digests);
    EXPECT_EQ(spinner, std::vector<std::uint32_t>{6});
    record.noteChange({spinner, 255, screen.view(), 2'000}, record.around(spinner), picture({{1, 30}, {6, 20}}));
    EXPECT_EQ(planned(1'750), std::vector<std::uint32_t>{1});
    EXPECT_EQ(planned(RestRecord::always), (std::vector<std::uint32_t>{1, 6})) << "once the screen is still";

    // A keyframe of the same screen changes nothing of it.
    record.noteKeyframe(255, screen.view(), 3'000, picture({{1, 30}, {6, 20}}));
    EXPECT_EQ(planned(1'999), std::vector<std::uint32_t>{1});
    EXPECT_EQ(record.unknownDetail(), std::vector<std::uint32_t>{});

    // The detail of a change noted without it is asked for once a rest may code it, and then weighs in its cost.
    screen.digests[2] = 6;
    const std::vector<std::uint32_t> typed{2};
    record.noteChange({typed, 160, {screen.digests, {}}, 4'000}, record.around(typed),
                      picture({{1, 30}, {2, 1}, {6, 20}}));
    EXPECT_EQ(record.unknownDetail(3'999), std::vector<std::uint32_t>{}) << "right, and changed since";
    screen.digests[3] = 7;
    const std::vector<std::uint32_t> drawn{3};
    record.noteChange({drawn, 255, {screen.digests, {}}, 4'000}, record.around(drawn),
                      picture({{1, 30}, {3, 20}, {6, 20}}));
    EXPECT_EQ(record.unknownDetail(3'999), std::vector<std::uint32_t>{});
    EXPECT_EQ(record.unknownDetail(), std::vector<std::uint32_t>{3});
    const std::size_t unknown = record.wantedBytes();
    std::vector<RestRecord::Detail> details(8);
    details[3] = {5'000};
    record.noteDetails(drawn, details);
    EXPECT_EQ(record.unknownDetail(), std::vector<std::uint32_t>{});
    EXPECT_GT(record.wantedBytes(), unknown);
}

}  // namespace
}  // namespace wendrel::capture

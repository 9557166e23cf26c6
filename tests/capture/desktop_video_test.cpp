#include <algorithm>
#include <limits>
#include <mutex>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "base/text.h"
#include "capture/av1/av1_rules.h"
#include "desktop_capture.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/x_screen_source.h"
#include "support/commands.h"
#include "support/painter/painter.h"
#include "support/screen/screen_picture.h"
#include "support/waiting.h"

namespace wendrel::capture {
namespace {

using test::Gap;
using test::gapBetween;
using test::Painter;
using test::Picture;
using test::screenNow;
using test::Strays;
using test::straysBetween;
using Reports = DesktopCapture::Reports;
using wire::VideoCodec;

constexpr VideoCodec bothCodecs[] = {VideoCodec::av1, VideoCodec::hevc};

// Just inside each edge of the box there is its colour, and elsewhere, also just outside, those of the bars.
auto showsBoxAt(int left, int top, int screenWidth = 1'920) {
    return [=](const Picture& picture) {
        const auto at = [&](int x, int y) {
            return picture.at(x * picture.width / screenWidth, y * picture.width / screenWidth);
        };
        const auto isBox = [&](int x, int y) { return at(left + x, top + y).isNear(Painter::boxColor, 40); };
        constexpr int side = Painter::boxSide;
        constexpr int middle = side / 2;
        constexpr int margin = 8;
        const auto hasEdges = [&](int distance, bool expected) {
            return isBox(distance, middle) == expected && isBox(side - 1 - distance, middle) == expected &&
                   isBox(middle, distance) == expected && isBox(middle, side - 1 - distance) == expected;
        };

        bool right = hasEdges(margin, true) && hasEdges(-margin, false) &&
                     at(left + middle, top + middle).isNear(Painter::boxColor);
        for (int bar = 0; bar < 8; ++bar) {
            const int x = (2 * bar + 1) * screenWidth / 16;
            for (int y = 10; y < picture.height * screenWidth / picture.width; y += 50) {
                const bool nearBox = std::abs(x - left - middle) < side && std::abs(y - top - middle) < side;
                right = right && (nearBox || at(x, y).isNear(Painter::barColors[bar]));
            }
        }
        return right;
    };
}

// The pixels that are further from the screen in some colour than lossy coding of flat areas and sharp edges
// puts them, and the first of them. A quick look stops at the first, and a coarse one sees only every few pixels.
struct Difference {
    int pixels = 0;
    int x = 0, y = 0;
    test::Rgb shown, screen;
};

Difference differenceBetween(const Picture& picture, const Picture& screen, bool quickly = false, int spacing = 1) {
    constexpr int ordinaryError = 40;
    Difference difference;
    for (int y = 0; y < screen.height; y += spacing) {
        for (int x = 0; x < screen.width; x += spacing) {
            if (picture.at(x, y).isNear(screen.at(x, y), ordinaryError)) continue;
            if (difference.pixels++ == 0) difference = {1, x, y, picture.at(x, y), screen.at(x, y)};
            if (quickly) return difference;
        }
    }
    return difference;
}

std::size_t keyframesIn(const Reports& reports) {
    return std::ranges::count(reports.frames, true, &transport::VideoFrame::keyframe);
}

void xrandr(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xrandr");
    ASSERT_EQ(test::runCommand(arguments).status, 0);
}

TEST(VideoOnDesktop, StockDecodersShowTheBarsAndTheMovingBoxAtEachSize) {
    Painter painter;
    for (const VideoCodec codec : bothCodecs) {
        for (const auto& [width, height] : {std::pair(1'920, 1'080), std::pair(1'100, 618)}) {
            SCOPED_TRACE(std::string(caseName(codec)) + " " + std::to_string(width));
            DesktopCapture capture({.maxWidth = width, .codec = codec});
            EXPECT_EQ(std::tuple(capture.info().pixelWidth, capture.info().pixelHeight, capture.info().pointWidth),
                      std::tuple(width, height, 1'920));
            capture->resumeVideo();
            for (const auto& [left, top] :
                 {std::pair(61, 45), std::pair(333, 501), std::pair(1'001, 490), std::pair(1'750, 930)}) {
                painter.paintBox(left, top);
                const auto picture = capture.waitForPicture(showsBoxAt(left, top));
                ASSERT_TRUE(picture) << left;
                EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(width, height));
                EXPECT_EQ(picture->tags, Picture::bt709WithSRGBCurve);
            }
        }
    }
}

// A small change to a colour of about the same brightness is the one that a screen-content encoder may skip, and
// once the screen is still nothing would ever code it again.
TEST(VideoOnDesktop, OnceTheScreenIsStillTheWholePictureIsTheScreen) {
    Painter painter;
    for (const VideoCodec codec : bothCodecs) {
        SCOPED_TRACE(caseName(codec));
        painter.paintBox(0, 0);
        DesktopCapture capture({.maxWidth = 1'920, .codec = codec});
        capture->resumeVideo();
        for (const auto& [step, top] : {std::pair(6, 100), std::pair(12, 420), std::pair(13, 760)}) {
            std::atomic<bool> crossed = false;
            const Handle animation = painter.animate(60, [&, step = step, top = top](int frame) {
                const int left = std::min(frame * step, 1'920 - Painter::boxSide);
                painter.paintBox(left, top);
                crossed = left == 1'920 - Painter::boxSide;
            });
            ASSERT_TRUE(test::waitUntil([&] { return crossed.load(); }, 60s));
        }
        // Where the chroma samples of the box's edges cover no other colour.
        painter.paintBox(960, 480);
        const Picture screen = screenNow();
        Picture last;
        const bool shown = capture
                               .waitForPicture([&](const Picture& picture) {
                                   last = picture;
                                   // Pictures with the box elsewhere fail a coarse look already.
                                   return differenceBetween(picture, screen, true, 8).pixels == 0 &&
                                          differenceBetween(picture, screen, true).pixels == 0;
                               })
                               .has_value();
        if (!shown) {
            const Difference difference = differenceBetween(last, screen);
            ADD_FAILURE() << difference.pixels << " pixels differ, the first at (" << difference.x << ", "
                          << difference.y << "): shown " << difference.shown << ", on the screen " << difference.screen;
        }
    }
}

// The mean distance of a picture from the screen over all three planes, but for a square around one spot.
double meanErrorAwayFrom(const Picture& picture, const Picture& screen, int spotX, int spotY) {
    constexpr int margin = 64;
    if (picture.luma.size() != screen.luma.size()) return std::numeric_limits<double>::infinity();
    double sum = 0;
    std::size_t samples = 0;
    const auto add = [&](const Bytes& shown, const Bytes& wanted, int width, int scale) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const int x = static_cast<int>(i) % width * scale, y = static_cast<int>(i) / width * scale;
            if (std::abs(x - spotX) < margin && std::abs(y - spotY) < margin) continue;
            sum += std::abs(shown[i] - wanted[i]);
            ++samples;
        }
    };
    add(picture.luma, screen.luma, screen.width, 1);
    add(picture.cb, screen.cb, screen.width / 2, 2);
    add(picture.cr, screen.cr, screen.width / 2, 2);
    return sum / static_cast<double>(samples);
}

// Follows the frames of a capture, decoding them as they come.
struct Follower {
    // Once no frame has come for `quiet`: the picture of the last one, and how many frames there were. A frame that
    // is being coded is not seen.
    std::pair<Picture, std::size_t> atRest(Seconds quiet = 400ms) {
        EXPECT_TRUE(capture.waitFor([](const Reports& reports) { return !reports.frames.empty(); }));
        std::size_t frames = 0;
        for (int tries = 0; tries < 40; ++tries) {
            std::this_thread::sleep_for(quiet);
            const std::size_t now = capture.reports().frames.size();
            if (now == frames) break;
            frames = now;
        }
        if (decoded < frames) {
            EXPECT_TRUE(capture.waitForPicture([&](const Picture& picture) {
                last = picture;
                return ++decoded == frames;
            }));
        }
        return {last, frames};
    }

    // The picture of the newest frame so far.
    const Picture& now() {
        const std::size_t frames = capture.reports().frames.size();
        if (decoded < frames) {
            EXPECT_TRUE(capture.waitForPicture([&](const Picture& picture) {
                last = picture;
                return ++decoded == frames;
            }));
        }
        return last;
    }

    DesktopCapture& capture;
    std::size_t decoded = 0;
    Picture last;
};

// At a low bitrate the encoder codes the caret's blocks coarsely, which is no reason for a keyframe: one would
// cost far more than the caret, and at such a rate it would be coded worse than the picture it replaces.
TEST(VideoOnDesktop, ABlinkingCaretCostsNoKeyframesAndLeavesThePictureAsSharpAsAtRest) {
    Painter painter;
    constexpr int caretX = 961, caretY = 533;
    constexpr int toggles = 20;
    constexpr auto blink = 300ms;
    for (const bool photo : {false, true}) {
        for (const int bitrate : {300'000, 1'000'000}) {
            const std::string name = std::string(photo ? "photo" : "text") + " at " + std::to_string(bitrate);
            SCOPED_TRACE(name);
            photo ? painter.paintPlasma() : painter.paintPage();
            DesktopCapture capture({.maxWidth = 1'920, .bitrate = bitrate, .codec = VideoCodec::av1});
            capture->resumeVideo();
            Follower follower{capture};
            const auto [atRest, framesAtRest] = follower.atRest();
            const Picture screen = screenNow();
            const double errorAtRest = meanErrorAwayFrom(atRest, screen, caretX, caretY);

            for (int toggle = 0; toggle < toggles; ++toggle) {
                painter.paintCaret(caretX, caretY, toggle % 2 == 0);
                std::this_thread::sleep_for(blink);
            }
            const auto [after, framesAfter] = follower.atRest();
            const double errorAfter = meanErrorAwayFrom(after, screen, caretX, caretY);
            const Reports reports = capture.reports();
            const auto toggling = std::span(reports.frames).subspan(framesAtRest, framesAfter - framesAtRest);
            const auto keyframes = std::ranges::count(toggling, true, &transport::VideoFrame::keyframe);
            std::size_t bytes = 0;
            for (const transport::VideoFrame& frame : toggling) bytes += frame.bytes.size();
            RecordProperty(name + " kbit/s while blinking", static_cast<int>(bytes * 8 / blink.count() / toggles));
            RecordProperty(name + " keyframes", static_cast<int>(keyframes));
            RecordProperty(name + " error", std::to_string(errorAtRest) + " to " + std::to_string(errorAfter));

            // A slow build may pass over some of them.
            EXPECT_GE(toggling.size(), std::size_t{toggles / 2});
            EXPECT_LE(keyframes, 2);
            EXPECT_LT(errorAfter, errorAtRest + 1) << "at rest " << errorAtRest;
        }
    }
}

// A change, and how close to the screen the picture must be soon after it.
struct ChangeAtRest {
    const char* why;
    std::function<void(Painter&)> before, change;
    int bitrate;
    platform::Rect area;
    double mean;
    int over24, over60;
    Seconds judged = 2'500ms;  // after the change began
};

constexpr platform::Rect wholeScreen{0, 0, 1'920, 1'080};

namespace paint {

void scroll(Painter& painter) {
    for (int step = 1; step <= 3; ++step) {
        painter.paintPage({.scrolled = 15 * step});
        std::this_thread::sleep_for(16ms);
    }
}
void icons(Painter& painter) {
    painter.paintIcons({{300, 200}, {900, 500}, {1'500, 300}, {1'000, 900}});
}
void page(Painter& painter) {
    painter.paintPage();
}
void photo(Painter& painter) {
    painter.paintPlasma();
}
void bars(Painter& painter) {
    painter.paintColorBars();
}
void blue(Painter& painter) {
    painter.paintPage({.blueLines = 10});
}
void highlight(Painter& painter) {
    painter.paintPage({.highlightedLines = 6});
}
void noise(Painter& painter) {
    painter.paintNoise(1);
}
void weakGrain(Painter& painter) {
    painter.paintNoise(1, 16);
}
void window(Painter& painter) {
    painter.openWindow(wholeScreen);
}
void dialog(Painter& painter) {
    painter.openWindow(Painter::dialogArea);
}

}  // namespace paint

// The first frame of a change comes out coarse, more so the bigger the change, and one that the encoder skipped
// is not coded again until something else moves: once the screen is still, the picture must come to the screen
// of its own accord. The client decodes every frame, and is judged when the case says, or a little later on a busy
// machine.
void expectThePictureToComeToTheScreen(Painter& painter, std::span<const ChangeAtRest> cases) {
    for (const auto& [why, before, change, bitrate, area, mean, over24, over60, judgedAt] : cases) {
        const std::string name = std::string(why) + " at " + std::to_string(bitrate / 1'000) + " kbit/s";
        SCOPED_TRACE(name);
        before(painter);
        DesktopCapture capture({.maxWidth = 1'920, .bitrate = bitrate, .codec = VideoCodec::av1});
        capture->resumeVideo();
        Follower follower{capture};
        const std::size_t framesAtRest = follower.atRest().second;

        const Uptime changed = systemUptime();
        change(painter);
        const Picture screen = screenNow();
        const auto judged = [&] {
            const Gap gap = gapBetween(follower.now(), screen, area);
            return std::pair(gap, gap.mean <= mean && gap.over24 <= over24 && gap.over60 <= over60);
        };
        std::this_thread::sleep_until(changed + judgedAt);
        auto [gap, right] = judged();
        const Reports reports = capture.reports();
        const auto since = std::span(reports.frames).subspan(framesAtRest);
        std::size_t bytes = 0;
        for (const transport::VideoFrame& frame : since) bytes += frame.bytes.size();
        const double seconds = judgedAt.count();
        testing::Test::RecordProperty(name + " kbit/s", static_cast<int>(bytes * 8 / seconds / 1e3));
        testing::Test::RecordProperty(
            name + " keyframes", static_cast<int>(std::ranges::count(since, true, &transport::VideoFrame::keyframe)));
        testing::Test::RecordProperty(fmt::format("{} at {:.1f} s", name, seconds),
                                      fmt::format("{:.2f}, {} over 24, {} over 60", gap.mean, gap.over24, gap.over60));
        for (const Uptime deadline = changed + (judgedAt + 3'500ms) * test::buildSlowness;
             !right && systemUptime() < deadline;) {
            std::this_thread::sleep_for(250ms);
            std::tie(gap, right) = judged();
        }
        EXPECT_TRUE(right) << "mean " << gap.mean << ", " << gap.over24 << " over 24, " << gap.over60 << " over 60";
        // A rest costs no more than the link carries.
        EXPECT_LE(bytes * 8 / seconds, 1.25 * bitrate);
    }
}

TEST(VideoOnDesktop, OnceTheScreenIsStillThePictureComesToItAfterAnyChange) {
    Painter painter;
    const platform::Rect markedLines = painter.markedLines(10);
    const ChangeAtRest cases[] = {
        {"a page scrolls", paint::page, paint::scroll, 15'000'000, wholeScreen, 1.5, 1'000, 1'000},
        {"a page scrolls", paint::page, paint::scroll, 20'000'000, wholeScreen, 1.5, 1'000, 1'000},
        {"icons appear on a photo", paint::photo, paint::icons, 15'000'000, wholeScreen, 5, 2'000, 48},
        {"icons appear on a photo", paint::photo, paint::icons, 20'000'000, wholeScreen, 5, 2'000, 48},
        {"lines of text turn blue", paint::page, paint::blue, 15'000'000, markedLines, 3.5, 2'000, 200},
        {"lines of text turn blue", paint::page, paint::blue, 20'000'000, markedLines, 3.5, 2'000, 200},
        {"a page of text appears", paint::bars, paint::page, 15'000'000, wholeScreen, 1.5, 2'000, 500},
        {"a page of text appears", paint::bars, paint::page, 20'000'000, wholeScreen, 1.5, 2'000, 500},
        {"a photo appears", paint::bars, paint::photo, 15'000'000, wholeScreen, 5, 2'000, 100},
    };
    expectThePictureToComeToTheScreen(painter, cases);
}

// Where the bitrate is low, the picture still comes close, and nothing that the encoder does at rest makes it worse.
TEST(VideoOnDesktop, AtALowBitrateThePictureStillComesCloseOnceTheScreenIsStill) {
    Painter painter;
    const ChangeAtRest cases[] = {
        {"a page of text appears", paint::bars, paint::page, 5'000'000, wholeScreen, 1.5, 2'000, 500},
        {"a page of text appears", paint::bars, paint::page, 1'000'000, wholeScreen, 3, 20'000, 2'000},
        {"a photo appears", paint::bars, paint::photo, 1'000'000, wholeScreen, 9, 20'000, 1'000},
        {"lines are selected", paint::page, paint::highlight, 3'000'000, wholeScreen, 1.5, 20'000, 2'000},
        {"lines are selected", paint::page, paint::highlight, 1'000'000, wholeScreen, 1.5, 20'000, 2'000},
        {"a page scrolls", paint::page, paint::scroll, 3'000'000, wholeScreen, 1.5, 1'000, 1'000, 2s},
        {"a page scrolls", paint::page, paint::scroll, 1'000'000, wholeScreen, 3, 2'000, 2'000, 2s},
    };
    expectThePictureToComeToTheScreen(painter, cases);
}

// A window maps black and its program draws it a strip at a time, each a change of its own that the encoder codes
// coarsely as it comes: once the last is drawn, the whole window must come to the screen, not just what changed last.
TEST(VideoOnDesktop, AFullScreenWindowComesToTheScreenOnceItIsDrawn) {
    Painter painter;
    const ChangeAtRest cases[] = {
        {"a full-screen window opens", paint::bars, paint::window, 20'000'000, wholeScreen, 1, 2'000, 500},
        {"a full-screen window opens", paint::bars, paint::window, 5'000'000, wholeScreen, 1, 2'000, 500},
        {"a full-screen window opens", paint::bars, paint::window, 1'000'000, wholeScreen, 3, 20'000, 2'000, 5s},
    };
    expectThePictureToComeToTheScreen(painter, cases);
}

// The same for a dialog over the desktop, judged where it is.
TEST(VideoOnDesktop, ADialogComesToTheScreenOnceItIsDrawn) {
    Painter painter;
    const platform::Rect dialog = Painter::dialogArea;
    const ChangeAtRest cases[] = {
        {"a dialog opens", paint::bars, paint::dialog, 20'000'000, dialog, 1, 2'000, 500},
        {"a dialog opens", paint::bars, paint::dialog, 5'000'000, dialog, 1, 2'000, 500},
        {"a dialog opens", paint::bars, paint::dialog, 1'000'000, dialog, 3, 20'000, 2'000, 5s},
    };
    expectThePictureToComeToTheScreen(painter, cases);
}

// The frames that came since a point, and what they cost.
struct FramesSince {
    FramesSince(const Reports& reports, std::size_t first) : frames(std::span(reports.frames).subspan(first)) {}

    std::size_t bytes() const {
        std::size_t sum = 0;
        for (const transport::VideoFrame& frame : frames) sum += frame.bytes.size();
        return sum;
    }
    // In seconds after the first, from when each frame's encoding began.
    double secondsAfterFirst(const transport::VideoFrame& frame) const {
        return static_cast<std::uint32_t>(frame.timestamp.value() - frames.front().timestamp.value()) / 90'000.0;
    }

    std::span<const transport::VideoFrame> frames;
};

// Typing into one line of a page, a character at a time.
struct Typing {
    const char* why;
    int textLines;  // of the page
    int characters;
    std::chrono::milliseconds interval;
    int bitrate;
    // Of the typed characters, once the typing has stopped for a while.
    double mean;
    int over24;
    std::size_t keyframes;  // at most, in the whole session
};

// Each key codes a letter's worth of blocks coarsely, and a rest that follows must bring those blocks to the
// screen, however little of the screen they are, and without a keyframe each time. Judged 2 s after the last key,
// or a little later on a busy machine.
TEST(VideoOnDesktop, TypedLettersComeToTheScreenOnceTheTypingStops) {
    Painter painter;
    constexpr int fullPage = Painter::allLines;
    const Typing cases[] = {
        {"a full page", fullPage, 40, 150ms, 20'000'000, 0.6, 10, 4},
        {"a full page", fullPage, 40, 150ms, 10'000'000, 0.6, 10, 4},
        {"a full page", fullPage, 40, 150ms, 3'000'000, 0.6, 10, 4},
        {"a full page", fullPage, 10, 600ms, 20'000'000, 1.5, 50, 4},
        {"a nearly empty page", 3, 40, 150ms, 20'000'000, 0.6, 10, 4},
    };
    for (const auto& [why, textLines, characters, interval, bitrate, mean, over24, keyframes] : cases) {
        const std::string name =
            fmt::format("{} keys at {} ms on {} at {} kbit/s", characters, interval.count(), why, bitrate / 1'000);
        SCOPED_TRACE(name);
        painter.paintPage({.typed = 0, .textLines = textLines});
        DesktopCapture capture({.maxWidth = 1'920, .bitrate = bitrate, .codec = VideoCodec::av1});
        capture->resumeVideo();
        Follower follower{capture};
        follower.atRest();

        const Uptime start = systemUptime();
        for (int typed = 1; typed <= characters; ++typed) {
            std::this_thread::sleep_until(start + typed * interval);
            painter.paintPage({.typed = typed, .textLines = textLines});
        }
        const Uptime lastKey = systemUptime();
        const Picture screen = screenNow();
        const platform::Rect line = painter.typedArea(characters);
        const auto judged = [&] {
            const Gap gap = gapBetween(follower.now(), screen, line);
            return std::pair(gap, gap.mean <= mean && gap.over24 <= over24);
        };
        std::this_thread::sleep_until(lastKey + 2s);
        auto [gap, right] = judged();
        RecordProperty(name + " 2 s after", fmt::format("{:.2f}, {} over 24", gap.mean, gap.over24));
        for (const Uptime deadline = lastKey + 4s * test::buildSlowness; !right && systemUptime() < deadline;) {
            std::this_thread::sleep_for(250ms);
            std::tie(gap, right) = judged();
        }
        EXPECT_TRUE(right) << "mean " << gap.mean << ", " << gap.over24 << " over 24";
        const std::size_t taken = keyframesIn(capture.reports());
        RecordProperty(name + " keyframes", static_cast<int>(taken));
        EXPECT_LE(taken, keyframes);
    }
}

// A caret-sized change, again and again, on a page of text.
struct Blinking {
    const char* why;
    std::chrono::milliseconds interval;
    double framesPerSecond;  // at most
};

// Once the picture of the page is right, each change needs a frame and what little refining a caret's blocks take;
// a rest that looked at the whole screen again each time would spend many frames on every blink. Counted in seconds
// 5 to 9 after the page came.
TEST(VideoOnDesktop, ACaretCostsFewFramesOnceThePictureIsRight) {
    Painter painter;
    constexpr int caretX = 961, caretY = 533;
    const Blinking cases[] = {
        {"a caret blinks", 530ms, 6},
        {"a caret-sized change twice a second", 500ms, 6},
        {"a caret-sized change five times a second", 200ms, 15},
    };
    for (const auto& [why, interval, framesPerSecond] : cases) {
        SCOPED_TRACE(why);
        painter.paintColorBars();
        DesktopCapture capture({.maxWidth = 1'920, .bitrate = 20'000'000, .codec = VideoCodec::av1});
        capture->resumeVideo();
        Follower follower{capture};
        follower.atRest();

        painter.paintPage();
        const Uptime came = systemUptime();
        // Once the page itself has come to rest, which takes an instrumented build longer.
        const Seconds countFrom = 5s * test::buildSlowness, countTo = 9s * test::buildSlowness;
        std::optional<std::size_t> framesAtStart;
        int toggle = 0;
        for (; systemUptime() < came + countTo; ++toggle) {
            if (!framesAtStart && systemUptime() >= came + countFrom) framesAtStart = capture.reports().frames.size();
            painter.paintCaret(caretX, caretY, toggle % 2 == 0);
            std::this_thread::sleep_until(came + (toggle + 1) * interval);
        }
        const double rate = static_cast<double>(capture.reports().frames.size() - framesAtStart.value()) /
                            Seconds(countTo - countFrom).count();
        const Gap gap = gapBetween(follower.now(), screenNow(), wholeScreen);
        RecordProperty(std::string(why) + " frames a second", fmt::format("{:.1f}", rate));
        RecordProperty(std::string(why) + " frames a change", fmt::format("{:.1f}", rate * interval.count() / 1e3));
        RecordProperty(std::string(why) + " at the end", fmt::format("{:.2f}, {} over 24", gap.mean, gap.over24));
        EXPECT_LE(rate, framesPerSecond);
        // A blink may be on its way.
        EXPECT_LE(gap.mean, 0.6);
        EXPECT_LE(gap.over24, 100);
    }
}

// A change on a link that limits the video, and how long to watch what follows.
struct LimitedChange {
    const char* why;
    std::function<void(Painter&)> change;
    int bitrate;
    std::optional<transport::VideoMediaLimit> link;
    // What the screen showed, and the rest refined, before the change.
    std::function<void(Painter&)> before = nullptr;
    bool clock = false;  // ticks beside the picture from the start on
    // The client then asks for a keyframe, which the rate control sizes by the frames of the rest before it.
    bool keyframe = false;
};

// What the link carries, the frames that refine the picture after a change carry too: they keep its frame rate,
// no second of them carries much more than its bitrate, and none is so large that a key typed meanwhile waits
// behind it for more than a quarter of a second. The change's own frame comes coarse where the link is slow, and
// takes no more than a second of it, as does a keyframe asked for after it.
void expectARestWithinTheLink(Painter& painter, const LimitedChange& limited) {
    const auto& [why, change, bitrate, link, before, clock, keyframe] = limited;
    const int fps = link ? link->frameRate : 60;
    const double linkBitrate = link ? link->bitrate : bitrate;
    const std::string name = fmt::format("{} at {} fps and {} kbit/s", why, fps, linkBitrate / 1e3);
    SCOPED_TRACE(name);
    painter.paintColorBars();
    Handle ticking;
    if (clock) ticking = painter.animate(1, [&](int second) { painter.paintClock(second); });
    DesktopCapture capture({.maxWidth = 1'920, .bitrate = bitrate, .codec = VideoCodec::av1});
    capture->resumeVideo();
    if (link) capture->setNetworkMediaLimit(*link);
    Follower follower{capture};
    // Under ThreadSanitizer a frame of a whole new screen came out more than 800 ms after the screen was drawn, and
    // 400 ms without a frame took the page before grain to be at rest, and the grain's own frame for one of its rest.
    // Beside a clock, which ticks every second, a screen is at rest when it goes as long without any other frame.
    const Seconds quiet = clock ? 600ms : 400ms * test::buildSlowness;
    if (before) {
        follower.atRest(quiet);
        before(painter);
    }
    const std::size_t framesAtRest = follower.atRest(quiet).second;

    const Uptime changed = systemUptime();
    change(painter);
    constexpr auto watched = 2'500ms;
    std::this_thread::sleep_until(changed + watched);
    const Reports early = capture.reports();
    const FramesSince soon(early, framesAtRest);
    std::this_thread::sleep_until(changed + 5s);
    const Reports reports = capture.reports();
    const FramesSince since(reports, framesAtRest);
    ASSERT_FALSE(since.frames.empty());

    const double seconds = Seconds(watched).count();
    testing::Test::RecordProperty(name + " frames a second", fmt::format("{:.1f}", soon.frames.size() / seconds));
    testing::Test::RecordProperty(name + " kbit/s", static_cast<int>(soon.bytes() * 8 / seconds / 1e3));
    EXPECT_LE(soon.frames.size(), fps * seconds + 2);
    EXPECT_LE(soon.bytes() * 8 / seconds, 1.25 * linkBitrate);

    const FramesSince rest(reports, framesAtRest + 1);
    std::size_t largest = 0, busiestSecond = 0;
    for (std::size_t first = 0; first < rest.frames.size(); ++first) {
        std::size_t bytes = 0;
        for (std::size_t frame = first; frame < rest.frames.size(); ++frame) {
            if (since.secondsAfterFirst(rest.frames[frame]) - since.secondsAfterFirst(rest.frames[first]) >= 1) {
                break;
            }
            bytes += rest.frames[frame].bytes.size();
        }
        busiestSecond = std::max(busiestSecond, bytes);
        largest = std::max(largest, rest.frames[first].bytes.size());
    }
    const std::size_t first = since.frames.front().bytes.size();
    testing::Test::RecordProperty(name + " change frame, bytes", static_cast<int>(first));
    testing::Test::RecordProperty(name + " largest later frame, bytes", static_cast<int>(largest));
    testing::Test::RecordProperty(name + " busiest second of them, kbit", static_cast<int>(busiestSecond * 8 / 1'000));
    EXPECT_LE(busiestSecond * 8, 1.5 * linkBitrate);
    EXPECT_LE(largest * 8, linkBitrate / 4);
    EXPECT_LE(first * 8, linkBitrate);
    if (!keyframe) return;

    const std::size_t keyframes = keyframesIn(reports);
    capture->requestKeyframe();
    ASSERT_TRUE(capture.waitFor([&](const Reports& later) { return keyframesIn(later) > keyframes; }));
    const Reports later = capture.reports();
    const auto asked = std::ranges::find_if(later.frames.begin() + static_cast<std::ptrdiff_t>(reports.frames.size()),
                                            later.frames.end(), [](const auto& frame) { return frame.keyframe; });
    ASSERT_NE(asked, later.frames.end());
    testing::Test::RecordProperty(name + " keyframe, bytes", static_cast<int>(asked->bytes.size()));
    EXPECT_LE(asked->bytes.size() * 8, linkBitrate) << "the keyframe";
}

TEST(VideoOnDesktop, ARestKeepsTheLinksFrameRateAndBitrate) {
    Painter painter;
    expectARestWithinTheLink(painter,
                             {"a page appears", paint::page, 20'000'000, transport::VideoMediaLimit{10, 2'000'000}});
}

// A step of the quantiser over full-screen grain, or over the grain of a photo, costs more than a quarter second of
// this link; and on a photo some bands of a step come out at next to nothing, which says little of the next step.
// Weak grain is passed over at first, so that its rest starts from next to nothing; a page's from a frame far
// larger than the link.
TEST(VideoOnDesktop, ARestAfterGrainAPhotoOrAPageKeepsTheLinksBitrate) {
    Painter painter;
    const LimitedChange cases[] = {
        {"noise appears", paint::noise, 1'000'000, std::nullopt},
        {"weak grain appears", paint::weakGrain, 1'000'000, std::nullopt},
        {"a photo appears", paint::photo, 1'000'000, std::nullopt},
        {"a page of text appears", paint::page, 1'000'000, std::nullopt},
    };
    for (const LimitedChange& limited : cases) expectARestWithinTheLink(painter, limited);
}

// On a link that the host has been told of, after the session's first picture, which was cheap: the rate control
// takes what the frames before cost for what the next will, and a change to a screen far dearer, and a keyframe that
// the client asks for after its rest, must still come coarse enough to fit. Beside a clock too, whose ticks keep coding
// small changes among the rest. Each bitrate is a test of its own, since together they take longer than an
// instrumented build lets one test take.
void expectChangesAndKeyframesWithinTheLink(int bitrate) {
    Painter painter;
    const transport::VideoMediaLimit link{60, bitrate};
    const LimitedChange cases[] = {
        {"noise appears", paint::noise, 20'000'000, link, nullptr, false, true},
        {"weak grain appears", paint::weakGrain, 20'000'000, link, nullptr, false, true},
        {"a photo appears", paint::photo, 20'000'000, link, nullptr, false, true},
        {"a page of text appears", paint::page, 20'000'000, link, nullptr, false, true},
    };
    for (const LimitedChange& limited : cases) expectARestWithinTheLink(painter, limited);
}

TEST(VideoOnDesktop, AChangeOrAKeyframeOnAKnownLinkOf1MbitTakesNoMoreThanASecondOfIt) {
    expectChangesAndKeyframesWithinTheLink(1'000'000);
}

TEST(VideoOnDesktop, AChangeOrAKeyframeOnAKnownLinkOf3MbitTakesNoMoreThanASecondOfIt) {
    expectChangesAndKeyframesWithinTheLink(3'000'000);
}

TEST(VideoOnDesktop, AChangeOrAKeyframeOnAKnownLinkOf20MbitTakesNoMoreThanASecondOfIt) {
    expectChangesAndKeyframesWithinTheLink(20'000'000);
}

TEST(VideoOnDesktop, AChangeBesideAClockTakesNoMoreThanASecondOfASlowLink) {
    Painter painter;
    const transport::VideoMediaLimit slowLink{60, 1'000'000};
    const LimitedChange cases[] = {
        {"noise appears beside a clock", paint::noise, 20'000'000, slowLink, nullptr, true},
        {"a page appears beside a clock", paint::page, 20'000'000, slowLink, nullptr, true},
    };
    for (const LimitedChange& limited : cases) expectARestWithinTheLink(painter, limited);
}

// What the rest of one picture showed a frame to cost says little of another: at the same index, a photo cost up to
// 15 times what text did for each unit of detail and error, and grain up to 5 times.
TEST(VideoOnDesktop, ARestAfterOtherContentKeepsTheLinksBitrate) {
    Painter painter;
    const LimitedChange cases[] = {
        {"grain appears after a photo", paint::noise, 20'000'000, std::nullopt, paint::photo},
        {"a photo appears after a page", paint::photo, 20'000'000, std::nullopt, paint::page},
        {"grain appears after a page", paint::noise, 5'000'000, std::nullopt, paint::page},
    };
    for (const LimitedChange& limited : cases) expectARestWithinTheLink(painter, limited);
}

// A change at a low bitrate, with whatever goes on meanwhile, and how close the picture must come.
struct Refilling {
    const char* why;
    std::function<void(Painter&)> change;
    bool clock;  // ticks beside the page from before the change on
    double meanAt5s;
    double floor;  // as close as the bitrate affords
    std::optional<double> meanAt10s = std::nullopt;
    bool text = false;  // to be readable all over before any of it is sharp
    int bitrate = 1'000'000;
};

// Of the screen below the clock, from the top: bands of text that hold about as much of it each.
std::vector<Gap> bandsBetween(const Picture& picture, const Picture& screen) {
    constexpr int bands = 8;
    constexpr double top = 24, height = (1'080 - top) / bands;
    std::vector<Gap> gaps;
    for (int band = 0; band < bands; ++band) {
        gaps.push_back(gapBetween(picture, screen, {0, top + band * height, 1'920, height}));
    }
    return gaps;
}

// At a low bitrate a rest soon spends what the link gives it. It must then wait for more and go on, until the picture
// is as close as the bitrate affords, rather than stop for good; and a small change meanwhile must not keep it from
// the rest of the screen. Text must come out readable all over before any of it is made sharp, since a reader waits
// less for the last lines to sharpen than for the first to show. Judged at 2.5, 5 and 8 s after the change, and at 10 s
// where the case asks; text every half second until then.
void expectTheRestToGoOnAsTheLinkAllows(Painter& painter, std::span<const Refilling> cases) {
    constexpr double sharp = 1, readable = 4;
    for (const auto& [why, change, clock, meanAt5s, floor, meanAt10s, text, bitrate] : cases) {
        const std::string name = fmt::format("{} at {} kbit/s", why, bitrate / 1'000);
        SCOPED_TRACE(name);
        painter.paintColorBars();
        Handle ticking;
        if (clock) ticking = painter.animate(1, [&](int second) { painter.paintClock(second); });
        DesktopCapture capture({.maxWidth = 1'920, .bitrate = bitrate, .codec = VideoCodec::av1});
        capture->resumeVideo();
        Follower follower{capture};
        follower.atRest();

        const Uptime changed = systemUptime();
        change(painter);
        // The first look is early on any build; the later ones leave an instrumented build its longer time.
        std::vector<Seconds> looks{2'500ms, 5'000ms * test::buildSlowness, 8'000ms * test::buildSlowness};
        if (meanAt10s) looks.push_back(10'000ms * test::buildSlowness);
        std::vector<Gap> gaps;
        std::optional<std::string> uneven;
        Uptime glance = changed + 500ms * test::buildSlowness;
        for (const Seconds after : looks) {
            for (; text && glance < changed + after; glance += 500ms * test::buildSlowness) {
                std::this_thread::sleep_until(glance);
                const std::vector<Gap> bands = bandsBetween(follower.now(), screenNow());
                const auto [closest, furthest] = std::ranges::minmax(bands, {}, &Gap::mean);
                if (!uneven && closest.mean <= sharp && furthest.mean > readable) {
                    uneven = fmt::format("at {:.1f} s a band at {:.2f} and another at {:.2f}",
                                         Seconds(glance - changed).count(), closest.mean, furthest.mean);
                }
            }
            std::this_thread::sleep_until(changed + after);
            gaps.push_back(gapBetween(follower.now(), screenNow(), wholeScreen));
            testing::Test::RecordProperty(fmt::format("{} at {:.1f} s", name, after.count()),
                                          fmt::format("{:.2f}, {} over 24", gaps.back().mean, gaps.back().over24));
        }
        EXPECT_LE(gaps[1].mean, meanAt5s);
        // Clearly closer, unless it was as close as it comes already.
        EXPECT_TRUE(gaps[2].mean <= floor || gaps[2].mean <= 0.85 * gaps[0].mean)
            << gaps[0].mean << " at 2.5 s, " << gaps[2].mean << " at 8 s";
        if (meanAt10s) {
            EXPECT_LE(gaps[3].mean, *meanAt10s);
        }
        EXPECT_FALSE(uneven) << *uneven;
    }
}

TEST(VideoOnDesktop, AtALowBitrateARestGoesOnAsTheLinkAllows) {
    Painter painter;
    const Refilling cases[] = {
        {"a page of text appears", paint::page, false, 3, 0.6, std::nullopt, true},
        {"a page of text appears beside a clock", paint::page, true, 3, 0.6, 1.5, true},
        {"a photo appears", paint::photo, false, 4, 2.7},
    };
    expectTheRestToGoOnAsTheLinkAllows(painter, cases);
}

// A window drawn in strips leaves more of the screen coarse than a page that appears at once.
TEST(VideoOnDesktop, AtALowBitrateTheRestOfAWindowBesideAClockGoesOnAsTheLinkAllows) {
    Painter painter;
    const platform::Rect belowTheClock{0, painter.clockArea().height, 1'920, 1'080 - painter.clockArea().height};
    const Refilling window{"a window of text opens beside a clock",
                           [=](Painter& on) { on.openWindow(belowTheClock); },
                           true,
                           3,
                           0.6,
                           1.5,
                           true};
    expectTheRestToGoOnAsTheLinkAllows(painter, {&window, 1});
}

// A single step of the quantiser over the whole screen costs more than a frame of the rest may; the picture must
// still keep coming closer.
TEST(VideoOnDesktop, AtALowBitrateARestOnGrainGoesOnAsTheLinkAllows) {
    Painter painter;
    const Refilling grain{"grain appears", paint::noise, false, 30, 0};
    expectTheRestToGoOnAsTheLinkAllows(painter, {&grain, 1});
}

// Where the link has room to spare, grain must keep coming closer until every block of it is within a level of the
// screen in each plane, which shows as up to 2 in the largest of red, green and blue.
TEST(VideoOnDesktop, ARestOnGrainGoesOnWhileTheLinkIsIdle) {
    Painter painter;
    const Refilling grain{"grain appears", paint::noise, false, 30, 2, std::nullopt, false, 20'000'000};
    expectTheRestToGoOnAsTheLinkAllows(painter, {&grain, 1});
}

// Two pages of text shown in turn every 2 s on a slow link, as a reader switches between two documents: a page that
// comes back a few seconds after it was shown costs a small part of what showing it first did, which at this rate
// took most of the 2 s, and once the switching stops it comes right soon. What a switch costs is what the frames of
// its change cost, which are the first of each sample; the frames of the rest that follow refine the same sample.
TEST(VideoOnDesktop, APageShownAMomentAgoComesBackForAFractionOfItsFirstCost) {
    constexpr int switches = 6;
    constexpr Seconds shownFor = 2s, judgedAfter = 2'500ms;
    const Painter::Page pages[] = {{}, {.scrolled = Painter::pageScroll}};
    Painter painter;
    painter.paintColorBars();
    DesktopCapture capture({.maxWidth = 1'920, .bitrate = 1'000'000, .codec = VideoCodec::av1});
    capture->resumeVideo();
    Follower follower{capture};
    follower.atRest();

    std::vector<std::size_t> costs;
    for (int page = 0; page < switches; ++page) {
        const std::size_t before = capture.reports().frames.size();
        const Uptime switched = systemUptime();
        painter.paintPage(pages[page % 2]);
        std::this_thread::sleep_until(switched + (page + 1 < switches ? shownFor : judgedAfter) * test::buildSlowness);
        const Reports reports = capture.reports();
        std::uint64_t sample = before > 0 ? reports.frames[before - 1].captureID : 0;
        std::size_t bytes = 0;
        for (const transport::VideoFrame& frame : FramesSince(reports, before).frames) {
            if (frame.captureID != sample) bytes += frame.bytes.size();
            sample = frame.captureID;
        }
        costs.push_back(bytes);
        testing::Test::RecordProperty(fmt::format("switch {}, bytes", page + 1), static_cast<int>(bytes));
    }
    const Gap gap = gapBetween(follower.now(), screenNow(), wholeScreen);
    testing::Test::RecordProperty("2.5 s after the last switch",
                                  fmt::format("{:.2f}, {} over 24", gap.mean, gap.over24));
    for (int page = 2; page < switches; ++page) {
        EXPECT_LE(costs[page] * 10, costs[page % 2]) << "switch " << page + 1 << " cost " << costs[page]
                                                     << " bytes, and showing the page first " << costs[page % 2];
    }
    EXPECT_LE(gap.mean, 1.0) << gap.over24 << " over 24";
}

// A reader scrolls a page by three lines at a time. Each scroll moves the coarse blocks of the one before along,
// and the rest after each must leave the picture as sharp as the first did, not a little worse every time. Judged
// just before the second scroll and just before the tenth, when it must be as sharp as a page that stood still; and
// once all has come to rest, no pixel of the text from before a scroll may be left.
TEST(VideoOnDesktop, ScrollingAPageLeavesItAsSharpAsAtFirst) {
    // An instrumented build is too slow for the encoder's normal speed. At its fast one each scroll comes out coarse
    // and takes a rest of many frames, at the few frames a second that such a build manages, so there the reader
    // waits for the picture to come about, or for a while, before scrolling on, and it is judged as at first.
    const bool atAReadersPace = test::buildSlowness == 1;
    constexpr Seconds readerWaits = 15s;
    struct Sharpness {
        double mean;
        int over24;
    };
    constexpr Sharpness atFirst{0.6, 100};
    const Sharpness atTheTenth = atAReadersPace ? Sharpness{0.4, 20} : atFirst;
    Painter painter;
    const int threeLines = 3 * static_cast<int>(painter.markedLines(1).height);
    constexpr Seconds interval = 1'500ms;
    constexpr int scrolls = 9;
    ASSERT_LE(scrolls * threeLines, Painter::pageScroll);
    painter.paintPage();
    DesktopCapture capture({.maxWidth = 1'920, .bitrate = 20'000'000, .codec = VideoCodec::av1});
    capture->resumeVideo();
    Follower follower{capture};
    follower.atRest();

    const auto sharp = [&](const Gap& gap, bool tenth) {
        const auto [mean, over24] = tenth ? atTheTenth : atFirst;
        return gap.mean <= mean && gap.over24 <= over24;
    };
    // How far the newest frame is from the screen, once it is sharp or the deadline has passed.
    const auto gapBy = [&](const Picture& screen, Uptime deadline, bool tenth) {
        Gap gap = gapBetween(follower.now(), screen, wholeScreen);
        while (!sharp(gap, tenth) && systemUptime() < deadline) {
            std::this_thread::sleep_for(250ms);
            gap = gapBetween(follower.now(), screen, wholeScreen);
        }
        return gap;
    };
    const Uptime start = systemUptime();
    std::vector<Gap> gaps;
    std::vector<std::size_t> framesBefore;  // how many frames had come before each scroll
    for (int scroll = 1; scroll <= scrolls; ++scroll) {
        framesBefore.push_back(capture.reports().frames.size());
        painter.paintPage({.scrolled = scroll * threeLines});
        const Picture screen = screenNow();
        const bool judged = scroll == 1 || scroll == scrolls;
        if (!atAReadersPace) {
            const Gap gap = gapBy(screen, systemUptime() + readerWaits, false);
            if (judged) gaps.push_back(gap);
            continue;
        }
        const Uptime nextScroll = start + scroll * interval;
        if (judged) {
            std::this_thread::sleep_until(nextScroll - 100ms);
            // Nothing scrolls after the last, so it may still come about until the tenth scroll would have come.
            const bool last = scroll == scrolls;
            gaps.push_back(gapBy(screen, last ? nextScroll : Uptime(nextScroll - 100ms), last));
        }
        std::this_thread::sleep_until(nextScroll);
    }
    for (const auto& [when, gap, bounds] : {std::tuple("before the second scroll", gaps.at(0), atFirst),
                                            std::tuple("before the tenth scroll", gaps.at(1), atTheTenth)}) {
        RecordProperty(when, fmt::format("{:.2f}, {} over 24", gap.mean, gap.over24));
        EXPECT_LE(gap.mean, bounds.mean) << when;
        EXPECT_LE(gap.over24, bounds.over24) << when;
    }
    const Gap atRest = gapBetween(follower.atRest().first, screenNow(), wholeScreen);
    RecordProperty("at rest", fmt::format("{:.2f}, {} over 24, {} over 60", atRest.mean, atRest.over24, atRest.over60));
    EXPECT_EQ(atRest.over60, 0);
    // A scroll takes its change and one frame of the rest, which brings the grey text straight to the finest rung,
    // from the first scroll on: a frame more for each scroll cost a sixth more of the processor, and first guesses of
    // what text costs that were far too high took the first scroll up the rungs in six frames of the rest.
    if (atAReadersPace) {
        const std::size_t first = framesBefore.at(1) - framesBefore.at(0);
        const std::size_t later = framesBefore.back() - framesBefore.at(scrolls - 5);
        RecordProperty("frames of the first scroll", std::to_string(first));
        RecordProperty("frames of the four scrolls before the last", std::to_string(later));
        EXPECT_LE(first, 2 + 1);
        EXPECT_LE(later, 4 * 2 + 1);
    }
}

// Where a small animation is, with a margin of the encoder's largest block around it, on the screen.
platform::Rect around(const platform::Rect& spot) {
    constexpr double margin = 64;
    const double left = std::max(spot.x - margin, 0.0), top = std::max(spot.y - margin, 0.0);
    return {left, top, std::min(spot.x + spot.width + margin, wholeScreen.width) - left,
            std::min(spot.y + spot.height + margin, wholeScreen.height) - top};
}

// A small animation keeps the screen from ever being still. What stands still beside it must still come to rest, as
// sharp as it comes without the animation; and once it is, the frames must carry about what the animation costs on
// a still page, not the still part again and again. Judged 5 s after the still part came, and over the 2 s after.
TEST(VideoOnDesktop, AnAnimationLeavesWhatStandsStillBesideItAsSharpAsWithoutIt) {
    constexpr int bitrate = 20'000'000;
    constexpr platform::Rect spinner{1'600, 800, Painter::spinnerSide, Painter::spinnerSide};
    constexpr Seconds counted = 2s * test::buildSlowness;
    // Here a frame of the spinner takes the encoder about half the time until the next. In an instrumented build the
    // encoder's own work on each frame, which the instrumentation slows most, takes longer than the library's: beside
    // other tests a frame of the spinner took 120 ms there, and the rest got one frame in every five of the spinner's
    // even at a quarter of the rate. There the spinner turns at an eighth of it, which leaves the rest about as much.
    constexpr double spinnerSlowness = test::buildSlowness == 1 ? 1 : 2 * test::buildSlowness;
    constexpr auto spinnerFPS = static_cast<int>(30 / spinnerSlowness);
    Painter painter;
    const auto spin = [&] {
        return painter.animate(spinnerFPS, [&](int frame) { painter.paintSpinner(spinner.x, spinner.y, frame); });
    };
    painter.paintPage();
    DesktopCapture capture({.maxWidth = 1'920, .bitrate = bitrate, .codec = VideoCodec::av1});
    capture->resumeVideo();
    Follower follower{capture};
    follower.atRest();
    // Bytes a second over the counted time from now on.
    const auto rate = [&] {
        const std::size_t first = capture.reports().frames.size();
        std::this_thread::sleep_for(counted);
        return FramesSince(capture.reports(), first).bytes() / Seconds(counted).count();
    };
    double alone = 0;
    {
        const Handle spinning = spin();
        std::this_thread::sleep_for(1s);
        alone = rate();
    }
    RecordProperty("the spinner alone on a page, kbit/s", static_cast<int>(alone * 8 / 1e3));

    for (const auto& [why, still] : {std::pair("a page of text", &paint::page), std::pair("a photo", &paint::photo)}) {
        SCOPED_TRACE(why);
        // It comes after something else, as it would with the spinner.
        const auto comes = [&] {
            painter.paintColorBars();
            std::this_thread::sleep_for(500ms);
            still(painter);
            return systemUptime();
        };
        comes();
        // An instrumented build beside other tests took up to 330 ms for a frame of a rest, and at a quiet while of
        // 400 ms the photo was taken to be at rest 4.4 off.
        const Gap without =
            gapBetween(follower.atRest(400ms * test::buildSlowness).first, screenNow(), wholeScreen, {around(spinner)});

        const Handle spinning = spin();
        const Uptime came = comes();
        std::this_thread::sleep_until(came + 5s * test::buildSlowness);
        const Gap with = gapBetween(follower.now(), screenNow(), wholeScreen, {around(spinner)});
        const double busy = rate();
        RecordProperty(fmt::format("{} without the spinner", why),
                       fmt::format("{:.2f}, {} over 24", without.mean, without.over24));
        RecordProperty(fmt::format("{} beside the spinner", why),
                       fmt::format("{:.2f}, {} over 24, then {} kbit/s", with.mean, with.over24,
                                   static_cast<int>(busy * 8 / 1e3)));
        EXPECT_LE(with.mean, 1.1 * without.mean + 0.1);
        EXPECT_LE(with.over24, without.over24 + 20);
        EXPECT_LE(busy, 1.5 * alone);
    }
}

// A picture of the screen changed as a fault or lossy coding would change it.
Picture remade(const Picture& screen,
               const std::function<std::uint8_t(const Bytes& plane, int width, int x, int y)>& at) {
    Picture picture = screen;
    const auto change = [&](Bytes& plane, const Bytes& from, int width) {
        for (std::size_t i = 0; i < plane.size(); ++i) {
            plane[i] = at(from, width, static_cast<int>(i) % width, static_cast<int>(i) / width);
        }
    };
    change(picture.luma, screen.luma, screen.width);
    change(picture.cb, screen.cb, screen.width / 2);
    change(picture.cr, screen.cr, screen.width / 2);
    return picture;
}

// Each sample the mean of those within `radius` in each direction, as a coarse coding of text leaves it.
Picture softened(const Picture& screen, int radius) {
    return remade(screen, [=](const Bytes& plane, int width, int x, int y) {
        const int height = static_cast<int>(plane.size()) / width;
        int sum = 0, samples = 0;
        for (int nearY = std::max(y - radius, 0); nearY <= std::min(y + radius, height - 1); ++nearY) {
            for (int nearX = std::max(x - radius, 0); nearX <= std::min(x + radius, width - 1); ++nearX) {
                sum += plane[static_cast<std::size_t>(nearY * width + nearX)];
                ++samples;
            }
        }
        return static_cast<std::uint8_t>((sum + samples / 2) / samples);
    });
}

// One superblock taken from this far away, as a wrong motion vector or a wrong reference takes it. Even offsets keep
// the chroma with its luma.
Picture withABlockFrom(const Picture& screen, const platform::Rect& block, int byX, int byY) {
    return remade(screen, [&](const Bytes& plane, int width, int x, int y) {
        const int scale = width == screen.width ? 1 : 2;
        const bool inBlock = x * scale >= block.x && x * scale < block.x + block.width && y * scale >= block.y &&
                             y * scale < block.y + block.height;
        const int fromX = inBlock ? x + byX / scale : x, fromY = inBlock ? y + byY / scale : y;
        return plane[static_cast<std::size_t>(fromY * width + fromX)];
    });
}

// Fewer strays than one superblock of text from elsewhere has, on a page, even on the same line; a soft picture has
// next to none.
constexpr int straysOfASuperblock = 20;

// What tells letters from elsewhere must not be tripped by softness: softened text is off by more than 24 in many
// more pixels than a superblock of letters from elsewhere is, and by the strays the other way round.
TEST(VideoOnDesktop, StraysTellLettersFromElsewhereFromSoftText) {
    Painter painter;
    painter.paintPage();
    const Picture screen = screenNow();
    // Of text in the middle of the page, where a line lies across the block.
    constexpr platform::Rect block{896, 512, 64, 64};
    const int line = static_cast<int>(painter.markedLines(1).height);
    constexpr int softness = 1;  // at most as many strays
    const struct {
        const char* why;
        Picture picture;
        bool stray;
    } cases[] = {
        {"softened a little", softened(screen, 1), false},
        {"softened as far as the reach", softened(screen, Strays::reach), false},
        {"softened further than the reach", softened(screen, Strays::reach + 1), false},
        {"a block from two lines below", withABlockFrom(screen, block, 0, 2 * line), true},
        {"a block from further along its line", withABlockFrom(screen, block, 320, 0), true},
        {"a block from a few pixels along", withABlockFrom(screen, block, 4, 0), true},
    };
    int softOver24 = 0, strayOver24 = std::numeric_limits<int>::max();
    for (const auto& [why, picture, stray] : cases) {
        const Gap gap = gapBetween(picture, screen, wholeScreen);
        const int strays = straysBetween(picture, screen, wholeScreen);
        RecordProperty(why, fmt::format("{:.2f}, {} over 24, {} strays", gap.mean, gap.over24, strays));
        if (stray) {
            EXPECT_GE(strays, straysOfASuperblock) << why;
            strayOver24 = std::min(strayOver24, gap.over24);
        } else {
            EXPECT_LE(strays, softness) << why;
            softOver24 = std::max(softOver24, gap.over24);
        }
    }
    EXPECT_GT(softOver24, strayOver24);
}

// Something that a client or its link does while a picture rests on a slow link, and how close the picture must then
// come, given how close it was just before.
struct DuringARest {
    const char* why;
    std::function<void(Painter&)> change;
    std::function<void(DesktopCapture&)> then;
    Seconds within;
    std::function<double(const Gap& before)> mean;
};

// A page or a photo rests on a link of 1 Mbit/s for 3 s, and then the link rises, or the client asks for a keyframe.
// A faster link must bring the picture to what it affords, and a keyframe, which the slow link codes coarsely, must
// not end the rest. Judged as soon as it is right, and at the latest when the case says.
TEST(VideoOnDesktop, AfterARestOnASlowLinkThePictureComesToWhatTheLinkAffords) {
    constexpr int bitrate = 20'000'000;
    constexpr transport::VideoMediaLimit slowLink{60, 1'000'000};
    const auto rise = [](DesktopCapture& capture) { capture->setNetworkMediaLimit({60, bitrate}); };
    const auto askForAKeyframe = [](DesktopCapture& capture) {
        const std::size_t keyframes = keyframesIn(capture.reports());
        capture->requestKeyframe();
        ASSERT_TRUE(capture.waitFor([&](const Reports& reports) { return keyframesIn(reports) > keyframes; }));
    };
    const auto asCloseAsBefore = [](const Gap& before) { return before.mean + 0.25; };
    const DuringARest cases[] = {
        {"the link rises to 20 Mbit/s after a page", paint::page, rise, 2'500ms, [](const Gap&) { return 1.0; }},
        {"the client asks for a keyframe during the rest of a page", paint::page, askForAKeyframe, 5s, asCloseAsBefore},
        {"the client asks for a keyframe after the rest of a photo", paint::photo, askForAKeyframe, 5s,
         asCloseAsBefore},
    };
    Painter painter;
    for (const auto& [why, change, then, within, mean] : cases) {
        SCOPED_TRACE(why);
        painter.paintColorBars();
        DesktopCapture capture({.maxWidth = 1'920, .bitrate = bitrate, .codec = VideoCodec::av1});
        capture->resumeVideo();
        capture->setNetworkMediaLimit(slowLink);
        Follower follower{capture};
        follower.atRest();
        const Uptime changed = systemUptime();
        change(painter);
        const Picture screen = screenNow();
        std::this_thread::sleep_until(changed + 3s * test::buildSlowness);
        const Gap before = gapBetween(follower.now(), screen, wholeScreen);

        const Uptime happened = systemUptime();
        then(capture);
        Gap after = gapBetween(follower.now(), screen, wholeScreen);
        for (const Uptime deadline = happened + within * test::buildSlowness;
             after.mean > mean(before) && systemUptime() < deadline;) {
            std::this_thread::sleep_for(250ms);
            after = gapBetween(follower.now(), screen, wholeScreen);
        }
        RecordProperty(why, fmt::format("{:.2f} before, {:.2f} after {:.1f} s", before.mean, after.mean,
                                        Seconds(systemUptime() - happened).count()));
        EXPECT_LE(after.mean, mean(before)) << "before " << before.mean;
    }
}

// Something that goes on moving beside a page, and where.
struct Neighbour {
    const char* why;
    platform::Rect area;
    std::function<Handle(Painter&, const platform::Rect& area)> moves;
};

// A page that appears on a slow link beside something that moves must read as itself soon, judged apart from what
// moves: the rest may refine the page only coarsely at first, but letters from elsewhere, as a frame that takes the
// page's blocks from another picture or another place puts them, would read as other words. Judged at 2.5 s after the
// page came, and at 5 s when it must be close.
TEST(VideoOnDesktop, APageBesideSomethingThatMovesReadsAsItselfSoonOnASlowLink) {
    constexpr int bitrate = 1'000'000;
    // An instrumented build takes longer for every frame.
    constexpr Seconds soon = 2'500ms * test::buildSlowness;
    constexpr double readable = 4, close = 1.5;
    // As for the spinner beside a page at a high rate: an instrumented build would spend all its time on the motion.
    constexpr auto framesPerSecond = static_cast<int>(30 / (test::buildSlowness == 1 ? 1 : 2 * test::buildSlowness));
    const auto spinner = [](Painter& painter, const platform::Rect& area) {
        return painter.animate(framesPerSecond,
                               [&painter, area](int frame) { painter.paintSpinner(area.x, area.y, frame); });
    };
    const auto clock = [](Painter& painter, const platform::Rect&) {
        return painter.animate(1, [&painter](int second) { painter.paintClock(second); });
    };
    const auto video = [](Painter& painter, const platform::Rect& area) {
        return painter.animate(framesPerSecond,
                               [&painter, area](int frame) { painter.paintVideo(area.x, area.y, frame); });
    };
    Painter painter;
    const Neighbour cases[] = {
        {"a spinner", {1'600, 800, Painter::spinnerSide, Painter::spinnerSide}, spinner},
        {"a clock", painter.clockArea(), clock},
        {"a small video", {1'380, 750, Painter::videoWidth, Painter::videoHeight}, video},
    };
    for (const auto& [why, area, moves] : cases) {
        const std::string name = fmt::format("a page beside {}", why);
        SCOPED_TRACE(name);
        painter.stopPaintingOver();
        painter.paintColorBars();
        DesktopCapture capture({.maxWidth = 1'920, .bitrate = bitrate, .codec = VideoCodec::av1});
        capture->resumeVideo();
        Follower follower{capture};
        follower.atRest();
        const Handle moving = moves(painter, area);
        std::this_thread::sleep_for(1s);

        const Uptime came = systemUptime();
        painter.paintPage();
        const std::vector<platform::Rect> apart{around(area)};
        std::this_thread::sleep_until(came + soon);
        const Picture early = follower.now();
        const Picture screenEarly = screenNow();
        const Gap atFirst = gapBetween(early, screenEarly, wholeScreen, apart);
        const int straysAtFirst = straysBetween(early, screenEarly, wholeScreen, apart);
        std::this_thread::sleep_until(came + 2 * soon);
        const Gap later = gapBetween(follower.now(), screenNow(), wholeScreen, apart);
        RecordProperty(fmt::format("{} at {:.1f} s", name, soon.count()),
                       fmt::format("{:.2f}, {} over 24, {} strays", atFirst.mean, atFirst.over24, straysAtFirst));
        RecordProperty(fmt::format("{} at {:.1f} s", name, 2 * soon.count()),
                       fmt::format("{:.2f}, {} over 24", later.mean, later.over24));
        EXPECT_LE(atFirst.mean, readable) << atFirst.over24 << " over 24";
        EXPECT_LT(straysAtFirst, straysOfASuperblock) << "mean " << atFirst.mean;
        EXPECT_LE(later.mean, close) << later.over24 << " over 24";
    }
}

TEST(VideoOnDesktop, KeyframesComeOnlyOnRequestAndEachCanStartADecoder) {
    Painter painter;
    for (const VideoCodec codec : bothCodecs) {
        SCOPED_TRACE(caseName(codec));
        DesktopCapture capture({.maxWidth = 480, .fps = 240, .codec = codec});
        capture->resumeVideo();
        // Longer than either library's own keyframe interval, and with scene changes.
        Handle animation = painter.animate(
            240, [&](int frame) { frame % 40 < 20 ? painter.paintText(frame * 4) : painter.paintConfetti(frame); });
        ASSERT_TRUE(capture.waitFor([](const Reports& reports) { return reports.frames.size() > 300; }));
        for (std::size_t keyframes = 1; keyframes < 3; ++keyframes) {
            EXPECT_EQ(keyframesIn(capture.reports()), keyframes);
            capture->requestKeyframe();
            ASSERT_TRUE(capture.waitFor([&](const Reports& reports) {
                return keyframesIn(reports) > keyframes && !reports.frames.back().keyframe;
            }));
        }
        animation.reset();

        const Reports reports = capture.reports();
        EXPECT_EQ(keyframesIn(reports), 3U);
        std::vector<std::unique_ptr<test::VideoDecoder>> latecomers;
        for (const transport::VideoFrame& frame : reports.frames) {
            const Picture expected = capture.waitForPicture([](const Picture&) { return true; }).value();
            if (frame.keyframe && frame.sequence > 1) latecomers.push_back(test::VideoDecoder::make(codec));
            for (const auto& decoder : latecomers) {
                ASSERT_TRUE(decoder->decode(frame.bytes, frame.format).value().luma == expected.luma) << frame.sequence;
            }
        }
    }
}

TEST(VideoOnDesktop, ALowerMediaLimitLowersTheOutputWithoutAKeyframe) {
    Painter painter;
    const Handle animation = painter.animate(60, [&](int frame) { painter.paintConfetti(frame); });
    for (const VideoCodec codec : bothCodecs) {
        SCOPED_TRACE(caseName(codec));
        DesktopCapture capture({.maxWidth = 480, .bitrate = 6'000'000, .codec = codec});
        capture->resumeVideo();
        // Counted in frames, so that it does not matter how many a second this machine manages.
        const auto settledMbps = [&] {
            const std::size_t end = capture.reports().frames.size() + 120;
            EXPECT_TRUE(capture.waitFor([&](const Reports& reports) { return reports.frames.size() >= end; }));
            const Reports reports = capture.reports();
            double bits = 0;
            for (std::size_t i = end - 60; i < end; ++i) bits += 8.0 * reports.frames.at(i).bytes.size();
            return bits / 1e6;
        };
        EXPECT_NEAR(settledMbps(), 6, 2);
        capture->setNetworkMediaLimit({60, 1'500'000});
        EXPECT_NEAR(settledMbps(), 1.5, 0.75);

        const Reports reports = capture.reports();
        EXPECT_EQ(keyframesIn(reports), 1U);
        const wire::VideoStatistics statistics = reports.statistics.at(reports.statistics.size() - 1);
        EXPECT_EQ(statistics.bitrate, 1'500'000);
        EXPECT_FALSE(statistics.hardware);
        EXPECT_EQ(statistics.activeMapFraction.has_value(), codec == VideoCodec::av1);
    }
}

TEST(VideoOnDesktop, AStillScreenRestsAndBackPressureSkipsToTheNewestPicture) {
    Painter painter;
    for (const VideoCodec codec : bothCodecs) {
        SCOPED_TRACE(caseName(codec));
        painter.paintBox(100, 100);
        DesktopCapture capture({.codec = codec});
        ASSERT_TRUE(capture.waitFor([](const Reports& reports) { return reports.samples == 1; }));
        capture->resumeVideo();
        ASSERT_TRUE(capture.waitForPicture(showsBoxAt(100, 100)));
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(capture.reports().frames.size(), 1U);
        EXPECT_EQ(capture.reports().samples, 1);

        capture.transportFull = true;
        int samples = 1;
        for (int left : {400, 700, 1'000}) {
            painter.paintBox(left, 300);
            samples += 2;  // the change, and the one that says that all is still
            ASSERT_TRUE(capture.waitFor([&](const Reports& reports) { return reports.samples == samples; }));
        }
        EXPECT_EQ(capture.reports().frames.size(), 1U);
        capture.transportFull = false;
        ASSERT_TRUE(capture.waitForPicture(showsBoxAt(1'000, 300)));
        // AV1 codes the screen at rest again while its picture comes closer, and on its own takes no keyframe for
        // that here; then it stops too.
        std::size_t frames = 0;
        for (int tries = 0; tries < 40 && capture.reports().frames.size() != frames; ++tries) {
            frames = capture.reports().frames.size();
            std::this_thread::sleep_for(600ms);
        }
        if (codec == VideoCodec::av1) {
            EXPECT_GE(frames, 3U);
            EXPECT_LE(frames, 2 + RestRecord::rungs.size());
        } else {
            EXPECT_EQ(frames, 2U);
        }
        const Reports reports = capture.reports();
        EXPECT_EQ(reports.frames.size(), frames);
        EXPECT_EQ(keyframesIn(reports), 1U);
        EXPECT_EQ(reports.samples, samples);
    }
}

TEST(VideoOnDesktop, AKeyPressShowsInThePicture) {
    Painter painter;
    painter.answerKeyPresses();
    DesktopCapture capture({.maxWidth = 960, .codec = VideoCodec::av1});
    capture->resumeVideo();
    for (std::size_t presses = 1; presses <= 2; ++presses) {
        test::runCommand({"xdotool", "key", "a"});
        EXPECT_TRUE(capture.waitForPicture(
            [&](const Picture& picture) { return picture.at(16, 16).isNear(Painter::keyMarkColor(presses)); }));
    }
}

TEST(VideoOnDesktop, FollowsASecondDisplayThroughANewModeUntilItVanishes) {
    xrandr({"--addmode", "DUMMY1", "1920x1080"});
    xrandr({"--addmode", "DUMMY1", "1280x720"});
    xrandr({"--output", "DUMMY1", "--mode", "1280x720", "--pos", "1920x100"});
    DesktopCapture capture({.displayID = platform::makeRandrDisplays()->online().at(1).id, .codec = VideoCodec::av1});
    capture->resumeVideo();
    {
        Painter painter({1'920, 100, 1'280, 720});
        painter.paintBox(500, 400);
        EXPECT_TRUE(capture.waitForPicture(showsBoxAt(500, 400, 1'280)));
    }
    xrandr({"--output", "DUMMY1", "--mode", "1920x1080", "--pos", "1920x0"});
    Painter painter({1'920, 0, 1'920, 1'080});
    painter.paintBox(1'700, 900);
    EXPECT_TRUE(capture.waitForPicture(showsBoxAt(1'700, 900)));

    const Handle animation = painter.animate(60, [&](int frame) { painter.paintText(frame); });
    xrandr({"--output", "DUMMY1", "--off"});
    ASSERT_TRUE(capture.waitFor([](const Reports& reports) { return !reports.errors.empty(); }));
    EXPECT_THAT(capture.reports().errors, testing::ElementsAre(Error("WendrelScreenStream", 3).what()));
}

TEST(VideoOnDesktop, SurvivesTheEndOfTheXServer) {
    const auto screen = platform::makeXScreenSource();
    const auto displays = platform::makeRandrDisplays();
    EXPECT_TRUE(screen->isAllowed());
    DesktopCapture capture({.maxWidth = 480});
    const std::string server = readFile(Path(environmentValue("WENDREL_DESKTOP_DIR")) / "xorg.pid").value();
    test::runCommand({"kill", "-KILL", std::string(trimmed(server))});

    EXPECT_TRUE(capture.waitFor([](const Reports& reports) { return reports.errors.size() == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return !screen->isAllowed(); }));
    EXPECT_TRUE(displays->online().empty());
}

}  // namespace
}  // namespace wendrel::capture

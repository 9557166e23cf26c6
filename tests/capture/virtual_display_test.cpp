/*
 * Checks a virtual monitor from the modes it offers to the traces it leaves behind. The first
 * tests run WNVirtualDisplay against fakes that hold the display list and record what the
 * configurator is asked to do. Two short tests cover scaling and the reading of monitor
 * identities. The rest drive an X server through RandR and judge the outcome by the text xrandr
 * prints, compared with a layout saved before the virtual monitor existed.
 */
#include "capture/virtual_display.h"

#include <cmath>
#include <csignal>

#include <gmock/gmock.h>

#include "base/text.h"
#include "fakes.h"
#include "platform/linux/monitor_identity.h"
#include "platform/linux/randr_configurator.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/screen_layout.h"
#include "support/commands.h"
#include "support/literals.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

namespace wendrel::capture {
namespace {

using platform::DisplayChange;
using platform::Point;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using Mode = platform::VirtualMonitorDescription::Mode;

// Keeps the latest description and the latest batch of changes. Another call overwrites them, so
// expectations see the last call only.
struct FakeConfigurator final : platform::DisplayConfigurator {
    struct Monitor final : platform::VirtualMonitor {
        platform::DisplayID displayID() const override { return 9; }
    };

    Creation createMonitor(const platform::VirtualMonitorDescription& wanted) override {
        description = wanted;
        return {std::make_unique<Monitor>()};
    }
    int apply(const std::vector<DisplayChange>& wanted) override {
        changes = wanted;
        return status;
    }

    platform::VirtualMonitorDescription description;
    std::vector<DisplayChange> changes;
    int status = 0;
};

class VirtualDisplay : public testing::Test {
protected:
    std::vector<Mode> modesFor(int width, int height, double rate) {
        display.refreshRate = rate;
        display.createWithWidth(width, height);
        return configurator.description.modes;
    }

    FakeDisplays displays;
    FakeConfigurator configurator;
    WNVirtualDisplay display{displays, configurator};
};

TEST_F(VirtualDisplay, OffersSizesAroundTheBaseAtEachLowerRate) {
    // After the base come 0.75, 0.85, 1.15, 1.3, 1.5 and 2 times its size, rounded down to even
    // numbers: 1,366 × 0.85 is 1,161.1 and becomes 1,160, and 1,024 × 1.15 is 1,177.6 and becomes
    // 1,176.
    EXPECT_THAT(modesFor(1'366, 1'024, 30),
                ElementsAre(Mode{1'366, 1'024, 30}, Mode{1'024, 768, 30}, Mode{1'160, 870, 30}, Mode{1'570, 1'176, 30},
                            Mode{1'774, 1'330, 30}, Mode{2'048, 1'536, 30}, Mode{2'732, 2'048, 30}));
    EXPECT_EQ(configurator.description.maxPixelsWide, 5'464);
    // 286 × 1,024 / 1,366 is 214.395, so the height follows the proportions of the base size.
    EXPECT_NEAR(configurator.description.heightMillimeters, 214.395, 0.001);

    // Twice 3,900 is 7,800 pixels and stays within 8,192, while the next step, 4,500, would need
    // 9,000 and is left out.
    EXPECT_EQ(modesFor(3'000, 2'000, 30).back(), (Mode{3'900, 2'600, 30}));
    EXPECT_EQ(configurator.description.maxPixelsWide, 8'192);
    EXPECT_EQ(modesFor(600, 400, 30).size(), 5U);

    // Rates run from the requested one down through 120, 60 and 30 before the next size begins.
    const std::vector<Mode> fast = modesFor(1'366, 1'024, 144);
    EXPECT_THAT(std::vector(fast.begin(), fast.begin() + 5),
                ElementsAre(Mode{1'366, 1'024, 144}, Mode{1'366, 1'024, 120}, Mode{1'366, 1'024, 60},
                            Mode{1'366, 1'024, 30}, Mode{1'024, 768, 144}));
    for (double unusable : {0.0, 29.0, 241.0, std::nan("")}) EXPECT_EQ(modesFor(800, 600, unusable)[0].refreshRate, 60);
}

TEST_F(VirtualDisplay, SelectsTheFirstModeThatMatches) {
    const auto select = [&](double rate) { display.selectWidth(400, 300, 800, 600, rate); };
    EXPECT_EQ(failureOf([&] { select(60); }), "WendrelDisplayConfiguration 1000");
    // Mode 1 lacks the 800 by 600 pixels. Mode 2 has them, and its 59.6 is close enough to 60, so
    // it wins over mode 3, which fits exactly but comes later.
    displays.offered = {{{1, 400, 300, 400, 300, 60}, {2, 800, 600, 800, 600, 59.6}, {3, 400, 300, 800, 600, 60}}};
    select(60);
    EXPECT_EQ(configurator.changes.at(0).mode->id, 2U);
    // 60.5 is 0.5 away from mode 3, which is already too far, though 0.4 was accepted above.
    EXPECT_EQ(failureOf([&] { select(60.5); }), "WendrelDisplayConfiguration 1001");
    configurator.status = 8;
    EXPECT_EQ(failureOf([&] { select(60); }), "WendrelDisplayConfiguration 8");
}

TEST_F(VirtualDisplay, RestoresOnlyTheDisplaysThatAreStillThere) {
    // Display 2 mirrors 1 and 4 mirrors 3, so there is an arrangement to rebuild. Display 5
    // carries the virtual vendor and 9 is the new monitor, so neither may be treated as hardware.
    displays.displays = {{.id = 1},
                         {.id = 2, .mirrors = 1},
                         {.id = 3, .bounds = {50, 60}},
                         {.id = 4, .bounds = {50, 60}, .mirrors = 3},
                         {.id = 5, .vendor = platform::virtualDisplayVendor},
                         {.id = 9}};
    EXPECT_FALSE(display.mirrorHardware());
    display.createWithWidth(800, 600);
    configurator.status = 8;
    // A refused change must not count as mirroring: the next attempt still returns true, and the
    // one after that returns false.
    EXPECT_EQ(failureOf([&] { std::ignore = display.mirrorHardware(); }), "WendrelDisplayConfiguration 8");
    configurator.status = 0;
    EXPECT_TRUE(display.mirrorHardware());
    EXPECT_FALSE(display.mirrorHardware());
    EXPECT_THAT(configurator.changes, ElementsAre(DisplayChange{.display = 9, .origin = Point{}}, DisplayChange{1, 9},
                                                  DisplayChange{2, 9}, DisplayChange{3, 9}, DisplayChange{4, 9}));

    // With display 1 gone, creating again restores the hardware that remains. Display 2 has lost
    // its mirror source and simply gets its old place, while 4 gets place and mode first and is
    // tied to 3 in a separate, last change.
    displays.displays.erase(displays.displays.begin());
    display.createWithWidth(800, 600);
    const platform::DisplayMode mode;
    EXPECT_THAT(configurator.changes,
                ElementsAre(DisplayChange{2, 0, mode, Point{}}, DisplayChange{3, 0, mode, Point{50, 60}},
                            DisplayChange{4, 0, mode, Point{50, 60}}, DisplayChange{4, 3}));
}

TEST(ScreenLayout, AScaledDisplayShowsExactlyTheAreaAskedFor) {
    // Steps of 37 reach awkward ratios, such as 677 to 1,920, where a rounded scale could come out
    // a pixel short.
    for (int width = 640; width <= 8'192; width += 37) {
        platform::CrtcLayout crtc{.modeWidth = 1'920, .modeHeight = 1'080};
        crtc.scaleTo(width, width / 2);
        ASSERT_EQ(std::pair(crtc.width(), crtc.height()), std::pair(width, width / 2));
    }
}

TEST(MonitorIdentity, ComesFromTheEdid) {
    Bytes edid = "00ffffffffffff00123478560d0c0b0a"_hex;
    edid.resize(90);
    // Byte 90 is where one of the 18-byte descriptors of an EDID block starts; five bytes of head
    // and thirteen of text fill it.
    append(edid, "000000fc00"_hex);
    append(edid, "Panel 27\n    ");
    // There are 108 bytes so far, less than a whole block of 128, so no identity comes out.
    EXPECT_FALSE(platform::MonitorIdentity::fromEdid(edid));
    edid.resize(128);
    const auto identity = platform::MonitorIdentity::fromEdid(edid).value();
    EXPECT_EQ(std::tuple(identity.vendor, identity.model, identity.serial, identity.name),
              std::tuple(0x1234U, 0x5678U, 0x0A0B0C0DU, "Panel 27"));
}

std::string xrandr() {
    return test::runCommand({"xrandr", "--current"}).output;
}

// The screen's size, the outputs that are on, and any of our modes.
std::string layout() {
    // Has to outlive the loop, because the split lines are views into it.
    const std::string listing = xrandr();
    std::string lines;
    for (std::string_view line : split(listing, '\n')) {
        const auto has = [&](std::string_view text) { return line.find(text) != std::string_view::npos; };
        if (has("Screen") || has("mm x") || has("*") || has("Wendrel")) lines.append(line).append("\n");
    }
    return lines;
}

class VirtualDisplayOnDesktop : public testing::Test {
protected:
    // Puts DUMMY3 at x 1920 with a width of 1024, so the desktop ends at 2944, where a new monitor
    // is then expected.
    VirtualDisplayOnDesktop() {
        test::runCommand({"xrandr", "--addmode", "DUMMY3", "1024x768"});
        test::runCommand({"xrandr", "--output", "DUMMY3", "--mode", "1024x768", "--pos", "1920x200"});
        original = layout();
    }

    std::string original;
    std::unique_ptr<platform::Displays> displays = platform::makeRandrDisplays();
};

TEST_F(VirtualDisplayOnDesktop, XrandrSeesItsModesSelectionAndMirroringAndThenTheOriginalLayout) {
    const auto queue = std::make_shared<test::ManualQueue>();
    bool changed = false;
    const Handle observing = displays->observe(queue, [&] { changed = true; });
    const auto before = displays->online();
    const auto configurator = platform::makeRandrDisplayConfigurator();
    WNVirtualDisplay display(*displays, *configurator);
    display.refreshRate = 120;
    // More often than there are outputs, each of which the driver calls connected once it has been used.
    for (int i = 0; i < 16; ++i) display.createWithWidth(640, 480);
    display.createWithWidth(1'366, 1'024);

    EXPECT_TRUE(test::runUntil(*queue, [&] { return changed; }));
    // 1,366 by 1,024 at two pixels per point, placed against the right edge of the desktop.
    EXPECT_THAT(xrandr(), ContainsRegex("DUMMY1 [a-z]+ 2732x2048\\+2944\\+0"));
    EXPECT_THAT(xrandr(), ContainsRegex("2732x2048-120@2x +120.00\\*"));
    EXPECT_THAT(xrandr(), ContainsRegex("1160x870-30 +30.00"));
    const platform::DisplayInfo monitor = displays->find(display.displayID()).value();
    EXPECT_EQ(std::tuple(monitor.name, monitor.vendor, monitor.mode.width, monitor.mode.pixelWidth),
              std::tuple("Wendrel Retina", 0x574EU, 1'366, 2'732));

    display.selectWidth(1'024, 768, 2'048, 1'536, 60);
    EXPECT_THAT(xrandr(), ContainsRegex("2048x1536-60@2x +60.00\\*"));
    EXPECT_EQ(displays->find(monitor.id)->mode.width, 1'024);

    ASSERT_TRUE(display.mirrorHardware());
    EXPECT_THAT(xrandr(), HasSubstr("current 2048 x 1536"));
    EXPECT_THAT(xrandr(), ContainsRegex("DUMMY1 [a-z]+ primary 2048x1536\\+0\\+0"));
    EXPECT_THAT(xrandr(), ContainsRegex("DUMMY3 [a-z]+ 1024x768\\+0\\+0"));
    EXPECT_EQ(displays->mainDisplay(), monitor.id);
    for (const auto& physical : before) EXPECT_EQ(displays->find(physical.id)->mirrors, monitor.id);

    display.restoreHardware();
    // The virtual monitor is still online here, so the list may hold more than before; after
    // destroy it must be equal.
    EXPECT_THAT(displays->online(), testing::IsSupersetOf(before));
    display.destroy();
    EXPECT_EQ(layout(), original);
    EXPECT_EQ(displays->online(), before);
}

TEST_F(VirtualDisplayOnDesktop, TheNextStartUndoesWhatAKilledHostLeftButNotALivingOnes) {
    for (const bool mirrored : {false, true}) {
        // Runs in the child process of a death test. SIGKILL lets no destructor run, so the
        // monitor stays behind on the server.
        const auto createAndDie = [&] {
            const auto ownDisplays = platform::makeRandrDisplays();
            const auto configurator = platform::makeRandrDisplayConfigurator();
            WNVirtualDisplay display(*ownDisplays, *configurator);
            display.createWithWidth(800, 600);
            if (mirrored) std::ignore = display.mirrorHardware();
            // A second configurator must leave the monitor alone while its host lives; the check
            // after the child's death relies on that.
            platform::makeRandrDisplayConfigurator();
            std::raise(SIGKILL);
        };
        EXPECT_EXIT(createAndDie(), testing::KilledBySignal(SIGKILL), "");
        EXPECT_THAT(xrandr(), HasSubstr(mirrored ? "1600x1200+0+0" : "1600x1200+2944+0"));
        // Merely making a configurator does the clean-up.
        platform::makeRandrDisplayConfigurator();
        EXPECT_EQ(layout(), original);
    }
}

TEST_F(VirtualDisplayOnDesktop, FailsCleanlyWithoutMemoryOrASpareOutput) {
    const auto failureText = [&](int side) -> std::string {
        const auto configurator = platform::makeRandrDisplayConfigurator();
        try {
            WNVirtualDisplay(*displays, *configurator).createWithWidth(side, side);
        } catch (const Error& error) {
            return error.what();
        }
        return "no error";
    };
    // The message says that the resolution could not be set. Doubled, this is 8,000 by 8,000
    // pixels, and the failed attempt must leave the layout as it was.
    EXPECT_EQ(failureText(4'000), "가상 디스플레이 해상도를 설정하지 못했습니다.");
    EXPECT_EQ(layout(), original);

    const test::BackgroundCommand server({"Xvfb", "-displayfd", "1", "-noreset", "-extension", "GLX"});
    // Xvfb writes the display number it picked to descriptor 1, and the line feed shows that the
    // number is complete.
    ASSERT_TRUE(test::waitUntil([&] { return server.output().ends_with('\n'); }));
    ::setenv("DISPLAY", (":" + std::string(trimmed(server.output()))).c_str(), 1);
    EXPECT_EQ(failureText(800), "가상 디스플레이 생성에 실패했습니다.");
    EXPECT_EQ(platform::makeRandrDisplays()->online().at(0).mode.refreshRate, std::nullopt);
}

}  // namespace
}  // namespace wendrel::capture

#include <random>

#include <gmock/gmock.h>

#include "fake_cursor.h"
#include "input/cursor_capture.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/xfixes_cursor.h"
#include "support/commands.h"
#include "support/desktop/x_application.h"
#include "support/listed_displays.h"
#include "support/literals.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

namespace wendrel::input {
namespace {

using namespace test;

Bytes decodedRgba(const Bytes& png) {
    return toBytes(runCommand({"convert", "png:-", "-depth", "8", "rgba:-"}, asText(png)).output);
}

platform::CursorImage plain(std::uint32_t colour, int side = 2) {
    return {side, side, 1, 0, std::vector<std::uint32_t>(side * side, colour)};
}

class CursorChannel : public testing::Test {
protected:
    CursorChannel() {
        capture.onCursor = [this](const wire::CursorPacket& packet) {
            packets.push_back(packet);
            return accepting;
        };
    }

    std::vector<wire::CursorPacket> after(Seconds duration) {
        queue->advance(duration);
        return std::exchange(packets, {});
    }

    wire::CursorPacket show(platform::CursorImage image) {
        cursor.picture = std::move(image);
        cursor.at.x += 1;
        return after(150ms).back();
    }

    const std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    FakeCursor cursor;
    ListedDisplays displays;
    CursorCapture capture{queue, cursor, displays};
    std::vector<wire::CursorPacket> packets;
    bool accepting = true;
};

TEST_F(CursorChannel, SendsChangesAtOnceAndAStillCursorOnceASecond) {
    capture.start();
    const auto still = after(2.5s);
    ASSERT_EQ(still.size(), 3u);
    EXPECT_TRUE(still[0].png) << "an arrow of our own, as the desktop names no shape";
    EXPECT_FALSE(still[1].png);
    EXPECT_EQ(std::tuple(still[2].sequence, still[2].x, still[2].y, still[2].visible), std::tuple(3u, 0.5, 0.5, true));

    displays.list[0].bounds.width = 500;
    displays.announceChange();
    const auto outside = after(20ms).at(0);
    EXPECT_EQ(std::pair(outside.x, outside.visible), std::pair(1.0, false));

    capture.resolvePosition = [](auto, bool) { return CursorObservation{{100, 50}, 42}; };
    const auto resolved = after(20ms).at(0);
    EXPECT_EQ(std::pair(resolved.x, resolved.acknowledgedInput), std::pair(0.0, 42ul));
    cursor.hidden = true;
    EXPECT_EQ(after(20ms).at(0).x, 1.0) << "a hidden cursor is where the desktop says";

    capture.stop();
    EXPECT_TRUE(after(2s).empty());
}

TEST_F(CursorChannel, RepeatsARefusedPacketWithItsPicture) {
    diagnostics::CursorDiagnosticSnapshot reported;
    capture.onDiagnostic = [&](const auto& snapshot) { reported = snapshot; };
    accepting = false;
    capture.start();
    EXPECT_EQ(std::pair(reported.status, reported.rejected), std::pair(-2l, 1l));
    accepting = true;
    const auto sent = after(500ms);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].png);
}

TEST_F(CursorChannel, EncodesShapesInPointsAndForgetsTheLeastRecent) {
    displays.list[0].mode = {.width = 500, .pixelWidth = 1000};
    cursor.picture = plain(0x80400080);
    capture.start();
    const wire::CursorPacket first = after(0s).at(0);
    EXPECT_EQ(decodedRgba(first.png.value()), "8000ff808000ff808000ff808000ff80"_hex);
    EXPECT_EQ(std::pair(first.width, first.hotX), std::pair(1.0, 0.5));

    platform::CursorImage noise = plain(0, 256);
    std::ranges::generate(noise.pixels, std::mt19937(1));
    for (const auto& unusable : {noise, plain(0xff000000, 513), platform::CursorImage{}}) {
        EXPECT_EQ(show(unusable).shapeID, first.shapeID);
    }

    for (std::uint32_t i = 2; i <= 16; ++i) EXPECT_EQ(show(plain(0xff000000 + i)).shapeID, i);
    EXPECT_EQ(show(plain(0x80400080)).shapeID, 1);
    EXPECT_EQ(show(plain(0xff000000 + 17)).shapeID, 17);
    EXPECT_EQ(show(plain(0x80400080)).shapeID, 1);
    EXPECT_EQ(show(plain(0xff000000 + 2)).shapeID, 18);
}

TEST(CursorOnDesktop, ShapesTravelOnceAndABlankCursorIsHidden) {
    constexpr unsigned crosshair = 34, hand = 60;
    const auto queue = std::make_shared<ManualQueue>();
    XApplication application;
    application.setCursor(crosshair);
    runCommand({"xdotool", "mousemove", "480", "810"});
    const auto cursor = platform::makeXFixesCursor();
    const auto displays = platform::makeRandrDisplays();
    CursorCapture capture(queue, *cursor, *displays);
    std::vector<wire::CursorPacket> packets;
    capture.onCursor = [&](const wire::CursorPacket& packet) {
        packets.push_back(packet);
        return true;
    };
    capture.start();
    for (const unsigned glyph : {hand, crosshair}) {
        application.setCursor(glyph);
        queue->advance(150ms);
    }
    application.setBlankCursor();
    queue->advance(150ms);

    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(std::tuple(packets[0].x, packets[0].y, packets[0].visible), std::tuple(0.25, 0.75, true));
    for (const int i : {0, 1}) {
        EXPECT_EQ(packets[i].shapeID, i + 1);
        EXPECT_EQ(decodedRgba(packets[i].png.value()).size(), packets[i].width * packets[i].height * 4);
    }
    EXPECT_NE(packets[0].png, packets[1].png);
    EXPECT_EQ(std::pair(packets[2].shapeID, packets[2].png.has_value()), std::pair(1l, false));
    EXPECT_EQ(std::pair(packets[3].visible, packets[3].systemHidden == true), std::pair(false, true));
}

}  // namespace
}  // namespace wendrel::input

#include <cmath>

#include <gtest/gtest.h>

#include "input/input_wire_codec.h"
#include "support/input_encoding/input_encoding.h"
#include "support/literals.h"

namespace wendrel::input {
namespace {

using namespace test;

InputMessage with(InputMessage message, InputMotionSnapshot motion) {
    message.motion = std::move(motion);
    return message;
}

TEST(InputWireCodec, ReadsBothFormsAsAClientWritesThem) {
    const Bytes binary =
        "57490103000000000000000a"
        "03033fe0000000000000c0000000000000000000000000000001fffffffffffffffe00000000000000090002c3a9"
        "00000000000000040000000000000009"
        "0206400000000000000000000000000000000000000000000000000000000000000000000000000000000000"_hex;
    const std::string json =
        R"({"sequence":10,"later":1,"event":{"action":"button","x":0.5,"y":-2,"button":1,"down":true,"key":-2,)"
        R"("modifiers":9,"text":"é","sequence":10,"relativePointer":false},"motion":{"first":4,"last":9,"event":)"
        R"({"action":"relativeMove","x":2,"y":0,"button":0,"down":false,"key":0,"modifiers":0,"text":"",)"
        R"("sequence":9,"relativePointer":true}}})";

    for (const auto& message : {InputWireCodec::decode(binary, true), InputWireCodec::decode(asBytes(json), false)}) {
        ASSERT_TRUE(message && message->motion);
        EXPECT_EQ(message->event,
                  (wire::RemoteInput{wire::InputAction::button, 0.5, -2, 1, true, -2, 9, "é", 10, false}));
        EXPECT_EQ(message->motion->first, 4u);
        EXPECT_EQ(message->motion->event,
                  (wire::RemoteInput{wire::InputAction::relativeMove, 2, 0, 0, false, 0, 0, "", 9, true}));
        EXPECT_EQ(encodeInput(*message, true), binary);
    }
    EXPECT_FALSE(InputWireCodec::decode(binary, false));
    EXPECT_FALSE(InputWireCodec::decode(asBytes(json), true));
}

TEST(InputWireCodec, RefusesMalformedBytes) {
    const Bytes good = encodeInput(with(inputMessage(10, textInput("a")), motionRun(4, 9, moveTo(0, 0))), true);
    ASSERT_TRUE(InputWireCodec::decode(good, true));
    const struct {
        const char* why;
        std::size_t offset;
        std::uint8_t value;
    } cases[] = {{"magic", 1, 'X'},
                 {"version", 2, 2},
                 {"reserved flag", 3, 7},
                 {"motion that is not announced", 3, 1},
                 {"action 0", 12, 0},
                 {"action 9", 12, 9},
                 {"reserved event flag", 13, 8},
                 {"value without presence", 13, 4},
                 {"text past the end", 54, 1},
                 {"invalid UTF-8", 56, 0xff}};
    for (const auto& [why, offset, value] : cases) {
        Bytes bad = good;
        bad[offset] = value;
        EXPECT_FALSE(InputWireCodec::decode(bad, true)) << why;
    }
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_FALSE(InputWireCodec::decode(ByteView(good).first(size), true)) << size;
    }

    const auto sized = [](std::size_t bytes) {
        return encodeInput(inputMessage(1, textInput(std::string(bytes - 56, 'a'))), true);
    };
    EXPECT_TRUE(InputWireCodec::decode(sized(1100), true));
    EXPECT_FALSE(InputWireCodec::decode(sized(1101), true));
    EXPECT_FALSE(InputWireCodec::decode(encodeInput(inputMessage(1, moveTo(NAN, 0)), true), true));
}

TEST(InputMessage, ObeysItsRules) {
    std::string emoji;
    for (int i = 0; i < 2048; ++i) emoji += "👍";
    wire::RemoteInput shifted = moveBy(1, 1);
    shifted.modifiers = 1;
    const auto run = motionRun(4, 9, moveBy(1, 1));

    const struct {
        const char* why;
        InputMessage message;
        bool valid;
    } cases[] = {
        {"a release", {1}, true},
        {"sequence 0", {0}, false},
        {"event without its sequence", {1, moveTo(0, 0)}, false},
        {"infinite coordinate", inputMessage(1, scrollBy(0, INFINITY)), false},
        {"4096 UTF-16 units", inputMessage(1, textInput(emoji)), true},
        {"4097 UTF-16 units", inputMessage(1, textInput(emoji + "a")), false},
        {"longest paste", inputMessage(1, pasteInput(std::string(65'536, 'a'))), true},
        {"longer paste", inputMessage(1, pasteInput(std::string(65'537, 'a'))), false},
        {"newest of its run", with(inputMessage(9, moveBy(0, 1)), run), true},
        {"newest, with another action", with(inputMessage(9, moveTo(0, 1)), run), false},
        {"newest, with other modifiers", with(inputMessage(9, shifted), run), false},
        {"newest, without an event", with({9}, run), false},
        {"release after a run", with({10}, run), true},
        {"motion after a run", with(inputMessage(10, moveBy(1, 1)), run), false},
        {"run long before", with({11}, run), false},
        {"run from 0", with({10}, motionRun(0, 9, moveBy(1, 1))), false},
        {"run that ends before it starts", with({10}, motionRun(10, 9, moveBy(1, 1))), false},
        {"run of scrolls", with({10}, motionRun(4, 9, scrollBy(1, 1))), false},
        {"run too far", with({10}, motionRun(4, 9, moveBy(-1.5e9, 0))), false},
    };
    for (const auto& [why, message, valid] : cases) EXPECT_EQ(message.valid(), valid) << why;
}

}  // namespace
}  // namespace wendrel::input

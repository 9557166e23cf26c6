#include <cmath>
#include <csignal>
#include <random>

#include <gmock/gmock.h>

#include "base/text.h"
#include "input/input_controller.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/xfixes_cursor.h"
#include "platform/linux/xtest_event_poster.h"
#include "support/commands.h"
#include "support/desktop/desktop_controls.h"
#include "support/desktop/x_application.h"
#include "support/input_encoding/input_encoding.h"
#include "support/manual_queue.h"
#include "support/temporary_folder.h"
#include "support/waiting.h"

namespace wendrel::input {
namespace {

using namespace test;
using namespace modifier;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::int64_t keyA = 4, leftControl = 224, leftShift = 225, leftCommand = 227;
const wire::RemoteInput languageSwitch{.action = wire::InputAction::switchLanguage};

class InjectionOnDesktop : public testing::Test {
protected:
    std::vector<std::string> apply(std::initializer_list<wire::RemoteInput> inputs) {
        for (const auto& input : inputs) controller.applySession(input, policy, legacyClient);
        return application->takeEvents();
    }

    const std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::optional<XApplication> application{std::in_place};
    const std::unique_ptr<platform::EventPoster> poster = platform::makeXTestEventPoster(queue);
    const std::unique_ptr<platform::SystemCursor> cursor = platform::makeXFixesCursor();
    const std::unique_ptr<platform::Displays> displays = platform::makeRandrDisplays();
    InputController controller{queue, *poster, *cursor, *displays};
    CapsLockInputPolicy policy;
    bool legacyClient = false;
};

TEST_F(InjectionOnDesktop, EveryUsageArrivesAsItsKeyOnce) {
    const std::pair<std::int64_t, std::string_view> runs[] = {
        {4,
         "a b c d e f g h i j k l m n o p q r s t u v w x y z 1 2 3 4 5 6 7 8 9 0 Return Escape BackSpace Tab space "
         "minus equal bracketleft bracketright backslash backslash semicolon apostrophe grave comma period slash"},
        {58, "F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12"},
        {73,
         "Insert Home Prior Delete End Next Right Left Down Up Num_Lock KP_Divide KP_Multiply KP_Subtract KP_Add "
         "KP_Enter KP_End KP_Down KP_Next KP_Left KP_Begin KP_Right KP_Home KP_Up KP_Prior KP_Insert KP_Delete"},
        {224, "Control_L Shift_L Alt_L Control_L Control_R Shift_R Alt_R Control_R"},
    };
    std::map<std::int64_t, std::string> names;
    for (auto [usage, list] : runs) {
        for (const std::string_view name : split(list, ' ')) names[usage++] = name;
    }
    ASSERT_TRUE(controller.isAllowed());
    for (std::int64_t usage = -1; usage < 300; ++usage) {
        if (usage == capsLockUsage) continue;
        const auto events =
            apply({keyInput(usage, true), keyInput(usage, true), keyInput(usage, false), keyInput(usage, false)});
        if (names.contains(usage)) {
            EXPECT_THAT(events, ElementsAre("+" + names[usage], testing::StartsWith("-" + names[usage]))) << usage;
        } else {
            EXPECT_THAT(events, IsEmpty()) << usage;
        }
    }
}

TEST_F(InjectionOnDesktop, EachEventIsSeenWithItsOwnModifiers) {
    EXPECT_THAT(apply({keyInput(keyA, true, shift | command), keyInput(keyA, false)}),
                ElementsAre("+Control_L", "+Shift_L control", "+a shift control", "-a shift control",
                            "-Control_L shift control", "-Shift_L shift"));
    EXPECT_THAT(apply({keyInput(keyA, true, option), keyInput(keyA, false)}), testing::Contains("+a alt"));

    EXPECT_THAT(apply({keyInput(leftShift, true, shift), keyInput(keyA, true, shift), keyInput(keyA, false, shift)}),
                ElementsAre("+Shift_L", "+a shift", "-a shift"));
    EXPECT_THAT(apply({keyInput(keyA, true), keyInput(keyA, false), keyInput(leftShift, false)}),
                ElementsAre("-Shift_L shift", "+a", "-a", "+Shift_L", "-Shift_L shift"));

    EXPECT_THAT(apply({keyInput(leftControl, true, control), keyInput(leftCommand, true, control | command),
                       keyInput(leftControl, false, command)}),
                ElementsAre("+Control_L"));
    EXPECT_THAT(apply({keyInput(leftCommand, false)}), ElementsAre("-Control_L control"));

    EXPECT_THAT(apply({pasteInput("text")}),
                ElementsAre("+Control_L", "+v control", "-v control", "-Control_L control"));
    EXPECT_THAT(apply({keyInput(leftControl, true, control), languageSwitch}),
                ElementsAre("+Control_L", "+space control", "-space control"));
}

TEST_F(InjectionOnDesktop, CapsLockFollowsThePolicy) {
    const auto pressCapsLock = [&] { return apply({keyInput(capsLockUsage, true), keyInput(capsLockUsage, false)}); };
    pressCapsLock();
    EXPECT_TRUE(application->capsLocked());
    apply({keyInput(keyA, true), keyInput(keyA, false), textInput("é")});
    EXPECT_TRUE(application->capsLocked());
    pressCapsLock();
    apply({keyInput(keyA, true, capsLock), keyInput(keyA, false, capsLock)});
    EXPECT_EQ(application->typedText(), "Aéa");

    legacyClient = true;
    EXPECT_THAT(apply({languageSwitch}), IsEmpty());
    EXPECT_TRUE(application->capsLocked());

    ASSERT_TRUE(policy.configure(true));
    controller.setCapsLockState(false);
    const auto shortcut = ElementsAre("+Control_L", "+space control", "-space control", "-Control_L control");
    EXPECT_THAT(apply({languageSwitch}), shortcut);
    EXPECT_THAT(pressCapsLock(), shortcut);
    EXPECT_FALSE(application->capsLocked());
}

TEST_F(InjectionOnDesktop, ThePointerLandsWhereItShouldOnEitherDisplay) {
    EXPECT_THAT(
        apply({moveTo(1, 1), moveTo(-0.5, 0.5), buttonInput(0, true), moveTo(0.25, 0.25), buttonInput(0, false)}),
        ElementsAre("move 1919,1079", "move 0,540", "+button1 0,540", "move 480,270 button1", "-button1 480,270"));
    EXPECT_THAT(
        apply({buttonInput(1, true), buttonInput(1, false), buttonInput(2, true, shift), buttonInput(2, false, shift)}),
        ElementsAre("+button3 480,270", "-button3 480,270", "+Shift_L", "+button2 480,270 shift",
                    "-button2 480,270 shift", "-Shift_L shift"));
    EXPECT_THAT(
        apply({moveBy(100.4, -20), moveBy(0.4, 0), buttonInput(0, true), moveBy(9, 0), buttonInput(0, false)}),
        ElementsAre("move 580,250", "move 581,250", "+button1 581,250", "move 590,250 button1", "-button1 590,250"));

    application->setBlankCursor();
    ASSERT_TRUE(waitUntil([&] { return cursor->isHidden(); }));
    EXPECT_THAT(apply({buttonInput(0, true), moveBy(10, 0), buttonInput(0, false)}),
                ElementsAre("+button1 590,250", "move 600,250 button1", "-button1 600,250"));
    EXPECT_EQ(controller.counters().nativeRelativeMoves, 3u);

    EXPECT_THAT(apply({scrollBy(0, 30), scrollBy(0, 30), scrollBy(0, -40), scrollBy(40, 0), scrollBy(-79, 0)}),
                ElementsAre("+button4 600,250", "-button4 600,250", "+button5 600,250", "-button5 600,250",
                            "+button6 600,250", "-button6 600,250", "+button7 600,250", "-button7 600,250"));
    EXPECT_THAT(apply({scrollBy(0, 40, command)}), testing::Contains("+button4 600,250 control"));

    addDisplay("DUMMY1");
    ASSERT_EQ(displays->online().size(), 2u);
    controller.setDisplayID(displays->online().back().id);
    EXPECT_THAT(apply({moveTo(0.5, 0.5), buttonInput(0, true), moveTo(2, 2)}),
                ElementsAre("move 2320,300", "+button1 2320,300", "move 2719,599 button1"));
}

TEST_F(InjectionOnDesktop, ATapHearsOfAnEventOnceThePointerIsThere) {
    std::optional<std::pair<std::uint64_t, platform::Point>> heard;
    const auto tap = poster->tapPointer([&](std::uint64_t tag, auto) { heard = {tag, application->pointer()}; });
    poster->post(platform::PointerEvent{.action = platform::PointerAction::move, .location = {12, 34}, .tag = 5});
    queue->settle();
    EXPECT_EQ(heard, std::pair(5ul, platform::Point{12, 34}));
}

TEST_F(InjectionOnDesktop, NothingIsHeldAfterReleaseAllWhateverCameBefore) {
    std::mt19937 random(5);
    const std::int64_t keys[] = {keyA, 5, capsLockUsage, 224, 225, 227, 228, 229, 231};
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 12; ++i) {
            const bool down = random() % 3 != 0;
            const wire::RemoteInput choices[] = {keyInput(keys[random() % std::size(keys)], down),
                                                 keyInput(keys[random() % std::size(keys)], down),
                                                 buttonInput(random() % 3, down),
                                                 moveTo(0.5, 0.5),
                                                 moveBy(1, 1),
                                                 scrollBy(0, 50),
                                                 textInput("x"),
                                                 pasteInput("x"),
                                                 languageSwitch};
            wire::RemoteInput input = choices[random() % std::size(choices)];
            input.modifiers = random() % 32;
            apply({input});
        }
        controller.releaseAll();
        ASSERT_FALSE(application->anythingHeld()) << round;
    }
    apply({keyInput(keyA, true)});
    EXPECT_TRUE(application->anythingHeld());
}

TEST_F(InjectionOnDesktop, NonsenseInjectsNothing) {
    EXPECT_THAT(apply({keyInput(INT64_MIN, true), keyInput(INT64_MAX, true), keyInput((1ll << 32) + keyA, true),
                       buttonInput(-1, true), buttonInput(3, true), buttonInput(1ll << 32, true), moveTo(NAN, 0),
                       moveTo(0, INFINITY), moveBy(NAN, 1), moveBy(1, 10'001), scrollBy(100, NAN), textInput("a\xff"),
                       textInput(std::string(4097, 'a')), pasteInput(std::string(65'537, 'a'))}),
                IsEmpty());
}

TEST_F(InjectionOnDesktop, TextReachesATerminalByteForByte) {
    application.reset();
    const std::string mapBefore = keyboardMap();
    const TemporaryFolder folder;
    const Path typed = folder / "typed";
    BackgroundCommand terminal({"xterm", "-u8", "-T", "typing", "-e", "sh", "-c", "exec cat >\"$0\"", typed}, {},
                               {"LC_ALL=C.UTF-8"});
    ASSERT_TRUE(waitUntil([&] {
        return readFile(typed) && runCommand({"xdotool", "getwindowfocus", "getwindowname"}).output == "typing\n";
    }));

    controller.apply(textInput("한글é👍\r\n"));
    EXPECT_TRUE(waitUntil([&] { return readFile(typed) == "한글é👍\n"; })) << readFile(typed).value();
    queue->advance(2s);
    EXPECT_EQ(keyboardMap(), mapBefore);
}

TEST_F(InjectionOnDesktop, LongTextWaitsForSpareKeysAndNothingOvertakesIt) {
    const std::string mapBefore = keyboardMap();
    std::u32string letters = U"Mixed CASE É";
    for (char32_t syllable = U'가'; syllable < U'가' + 300; ++syllable) letters += syllable;
    const std::string text = encodeUtf8(letters);

    apply({textInput(text), keyInput(keyA, true), keyInput(keyA, false)});
    for (int i = 0; i < 1000 && application->typedText().size() <= text.size(); ++i) queue->advance(100ms);
    EXPECT_EQ(application->typedText(), text + "a");
    queue->advance(2s);
    EXPECT_EQ(keyboardMap(), mapBefore);
}

TEST(EventPostingOnDesktop, TheNextPosterLetsGoOfWhatADeadOneHeldButNotOfALivingOnes) {
    const XApplication application;
    const std::string map = keyboardMap();
    // Another program's key.
    runCommand({"xdotool", "keydown", "b"});
    const auto holdAndDie = [] {
        const auto queue = std::make_shared<ManualQueue>();
        const auto poster = platform::makeXTestEventPoster(queue);
        poster->post(platform::KeyEvent{.key = 0, .down = true});
        poster->post(platform::PointerEvent{.action = platform::PointerAction::press, .button = 1});
        poster->post(platform::TextEvent{"é"});
        platform::makeXTestEventPoster(queue);
        std::raise(SIGKILL);
    };
    EXPECT_EXIT(holdAndDie(), testing::KilledBySignal(SIGKILL), "");
    EXPECT_THAT(application.heldKeys(), ElementsAre("a", "b"));
    EXPECT_NE(keyboardMap(), map);

    platform::makeXTestEventPoster(std::make_shared<ManualQueue>());
    EXPECT_THAT(application.heldKeys(), ElementsAre("b"));
    EXPECT_EQ(keyboardMap(), map);
    runCommand({"xdotool", "keyup", "b"});
    EXPECT_FALSE(application.anythingHeld());
}

TEST(EventPosting, IsNotAllowedWithoutADesktop) {
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(platform::makeXTestEventPoster(std::make_shared<ManualQueue>())->isTrusted());
}

}  // namespace
}  // namespace wendrel::input

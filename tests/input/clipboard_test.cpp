#include <list>

#include <gmock/gmock.h>

#include "input/host_text_clipboard.h"
#include "input/input_controller.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/x_pasteboard.h"
#include "platform/linux/xfixes_cursor.h"
#include "platform/linux/xtest_event_poster.h"
#include "support/commands.h"
#include "support/desktop/x_application.h"
#include "support/input_encoding/input_encoding.h"
#include "support/manual_queue.h"
#include "support/temporary_folder.h"
#include "support/waiting.h"

namespace wendrel::input {
namespace {

using namespace test;
using testing::ElementsAre;
using testing::IsEmpty;

struct FakePasteboard final : platform::Pasteboard {
    std::int64_t changeCount() override { return changes; }
    std::optional<std::string> text(std::size_t) override {
        const std::string read = content;
        if (const auto interruption = std::exchange(duringRead, nullptr)) interruption();
        return read;
    }
    bool setText(std::string text) override {
        if (!writable) return false;
        content = std::move(text);
        ++changes;
        return true;
    }

    std::int64_t changes = 0;
    std::string content;
    bool writable = true;
    std::function<void()> duringRead;
};

class ClipboardTest : public testing::Test {
protected:
    HostTextClipboard::Handler collect() {
        return [this](const std::string& text) {
            sent.push_back(text);
            return delivering;
        };
    }

    const std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::vector<std::string> sent;
    bool delivering = true;
};

class Clipboard : public ClipboardTest {
protected:
    std::vector<std::string> after(Seconds duration) {
        queue->advance(duration);
        return std::exchange(sent, {});
    }

    const std::shared_ptr<FakePasteboard> board = std::make_shared<FakePasteboard>();
    HostTextClipboard clipboard{queue, board, queue};
};

TEST_F(Clipboard, OffersNewTextUntilItIsDelivered) {
    board->setText("before the session");
    clipboard.start(collect());
    EXPECT_THAT(after(1.01s), IsEmpty());

    board->setText("new");
    delivering = false;
    EXPECT_THAT(after(200ms), ElementsAre("new"));
    delivering = true;
    EXPECT_THAT(after(1s), ElementsAre("new"));

    board->setText("stale");
    board->duringRead = [&] { board->setText("fresh"); };
    EXPECT_THAT(after(1s), ElementsAre("fresh"));

    board->setText("too late");
    board->duringRead = [&] { clipboard.stop(); };
    EXPECT_THAT(after(1s), IsEmpty());
}

TEST_F(Clipboard, LooksTwiceSoonAfterTheNewestCopyShortcut) {
    clipboard.start(collect());
    clipboard.noteCopyShortcut();
    queue->advance(20ms);
    clipboard.noteCopyShortcut();
    board->setText("quick");
    EXPECT_THAT(after(29ms), IsEmpty());
    EXPECT_THAT(after(2ms), ElementsAre("quick"));
    board->setText("slow");
    EXPECT_THAT(after(70ms), ElementsAre("slow"));
}

TEST_F(Clipboard, SaysThatAPasteIsReadyOnlyWhenItIs) {
    EXPECT_FALSE(clipboard.preparePaste("not started"));
    clipboard.start(collect());
    EXPECT_FALSE(clipboard.preparePaste(std::string(65'537, 'a')));
    board->writable = false;
    EXPECT_FALSE(clipboard.preparePaste("text"));
    EXPECT_FALSE(clipboard.preparePaste("text"));

    board->writable = true;
    EXPECT_TRUE(clipboard.preparePaste("text"));
    EXPECT_TRUE(clipboard.preparePaste("text"));
    EXPECT_EQ(board->changes, 1);
    board->setText("copied meanwhile");
    EXPECT_TRUE(clipboard.preparePaste("text"));
    EXPECT_EQ(board->content, "text");
    EXPECT_THAT(after(1s), IsEmpty());
}

class ClipboardOnDesktop : public ClipboardTest {
protected:
    // Returns once the new owner has the clipboard.
    void copy(const std::string& content, const std::string& type = "UTF8_STRING") {
        const std::int64_t before = board->changeCount();
        owners.emplace_back(std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", type},
                            content);
        ASSERT_TRUE(waitUntil([&] { return board->changeCount() > before; }));
    }

    static std::string pasted() { return runCommand({"xclip", "-o", "-selection", "clipboard"}).output; }

    std::list<BackgroundCommand> owners;
    const std::shared_ptr<platform::Pasteboard> board = platform::makeXPasteboard();
};

TEST_F(ClipboardOnDesktop, CopiedTextIsSentOnceUnlessItIsTooLongOrNoText) {
    HostTextClipboard clipboard(queue, board, queue);
    clipboard.start(collect());
    const std::string longest(65'536, 'a'), huge(3'000'000, 'b');
    for (const std::string& text : {std::string("한글"), longest + "a", std::string("\xff"), longest, huge}) {
        copy(text);
        queue->advance(1s);
    }
    EXPECT_TRUE(pasted() == huge) << "its owner still serves others";
    EXPECT_TRUE(board->text(huge.size()) == huge) << "it comes in pieces";
    copy("not really a picture", "image/png");
    queue->advance(1s);
    EXPECT_TRUE(sent == (std::vector<std::string>{"한글", longest})) << sent.size();
}

TEST_F(ClipboardOnDesktop, APasteLandsInTheFocusedApplicationAndIsNotEchoed) {
    const TemporaryFolder folder;
    const Path typed = folder / "typed";
    BackgroundCommand terminal({"xterm", "-u8", "-T", "pasting", "-xrm",
                                "*VT100.translations: #override Ctrl<Key>v: insert-selection(CLIPBOARD)", "-e", "sh",
                                "-c", "exec cat >\"$0\"", typed},
                               {}, {"LC_ALL=C.UTF-8"});
    ASSERT_TRUE(waitUntil([&] {
        return readFile(typed) && runCommand({"xdotool", "getwindowfocus", "getwindowname"}).output == "pasting\n";
    }));
    const auto poster = platform::makeXTestEventPoster(queue);
    const auto cursor = platform::makeXFixesCursor();
    const auto displays = platform::makeRandrDisplays();
    InputController controller(queue, *poster, *cursor, *displays);
    HostTextClipboard clipboard(queue, board, queue);
    clipboard.start(collect());

    const std::string text = "붙여넣기 é\n";
    ASSERT_TRUE(clipboard.preparePaste(text));
    controller.apply(pasteInput(text));
    EXPECT_TRUE(waitUntil([&] { return readFile(typed) == text; })) << readFile(typed).value();
    EXPECT_EQ(pasted(), text);
    queue->advance(1s);
    EXPECT_THAT(sent, IsEmpty());
}

TEST_F(ClipboardOnDesktop, AnOwnerThatNeverAnswersStallsNothing) {
    HostTextClipboard clipboard(queue, board);
    clipboard.start(collect());
    XApplication silent;
    silent.seizeClipboard();
    ASSERT_TRUE(waitUntil([&] { return silent.wasAskedForClipboard(); }));

    EXPECT_TRUE(clipboard.preparePaste("from the client"));
    EXPECT_EQ(pasted(), "from the client");
    copy("afterwards");
    EXPECT_TRUE(runUntil(*queue, [&] { return !sent.empty(); }));
    EXPECT_THAT(sent, ElementsAre("afterwards"));
}

}  // namespace
}  // namespace wendrel::input

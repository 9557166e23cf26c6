// The views in the test's own process, where every state can be set up. With WENDREL_SCREENSHOTS naming a folder, each
// view that is inspected is also saved there, at the scale that QT_SCALE_FACTOR gives.
#include "ui/window/views.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>

#include <gmock/gmock.h>

#include "base/text.h"
#include "platform/browser_sign_in.h"
#include "platform/linux/curl_http.h"
#include "support/commands.h"
#include "support/host/local_host.h"
#include "support/service/stand_in_service.h"
#include "ui/application.h"
#include "updates/app_updates.h"

namespace wendrel::ui {
namespace {

// Stands in for the system's browser: it keeps the address it was asked to open, and signIn reads
// that from page to approve the sign-in.
struct Browser : platform::Workspace {
    bool open(const std::string& target) override {
        page = target;
        return true;
    }
    std::string page;
};

// Looks through all widgets of the process and gives the first visible one whose text or
// accessible name equals the given text, so a button that shows just an icon can be found too. The
// result is null when none matches; a caller that uses it at once relies on an earlier wait.
template <class Kind>
Kind* showing(const QString& text) {
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* match = qobject_cast<Kind*>(widget);
        if (match && match->isVisible() && (match->text() == text || match->accessibleName() == text)) return match;
    }
    return nullptr;
}

class ViewsOnDesktop : public testing::Test {
protected:
    // How long a view may take to come to its final layout.
    static constexpr Seconds layoutPatience = 3s;

    // The body runs once all members exist, so the application, declared last, is complete when it
    // is launched.
    ViewsOnDesktop() { application.launch(); }

    // The host gets this as a callback to change its desktop. It reads loop, service, resources
    // and browser, which therefore have to be declared above host.
    void useService(platform::Desktop& desktop) {
        replaceFile(resources / "Info.json", service.bundleInfo());
        // The notices are looked up in the bundle the desktop came with, so this has to happen
        // before the next line puts the temporary folder in its place.
        std::filesystem::copy(desktop.bundle.resource("ThirdPartyNotices.txt").value(), resources.path());
        desktop.bundle = platform::Bundle(resources.path());
        desktop.services.accountService = service.url();
        desktop.services.webSignIn = service.signInUrl();
        desktop.http = platform::makeCurlHttpClient(service.authorityFile());
        desktop.browserSignIn = std::make_shared<platform::BrowserSignIn>(loop, browser);
    }

    // Turns Qt's event loop between looks at the condition and returns false if the limit passes
    // first. The condition can run many times, so it must bear being repeated.
    static bool turnUntil(const std::function<bool()>& condition, Seconds limit = test::patience) {
        return test::waitUntil(
            [&] {
                QApplication::processEvents();
                // processEvents leaves deferred deletions waiting when no event loop is running,
                // so they are sent by hand; otherwise a widget given to deleteLater would live on
                // and could still be found.
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return condition();
            },
            limit);
    }
    // A redraw, and the layouts that follow from it, take a turn each.
    static void settle() {
        // The counter lives in the lambda and makes the condition true on its twelfth call, so
        // events are processed twelve times whatever the widgets show.
        turnUntil([turns = 0]() mutable { return ++turns == 12; });
    }
    static bool shows(const QString& text) {
        return turnUntil([&] { return showing<QLabel>(text) != nullptr; });
    }
    // Waits until the button is both visible and enabled. A failed assertion leaves this helper
    // alone: the click is skipped, but the calling test goes on.
    static void click(const QString& title) {
        ASSERT_TRUE(turnUntil([&] {
            return showing<QAbstractButton>(title) && showing<QAbstractButton>(title)->isEnabled();
        })) << title.toStdString();
        showing<QAbstractButton>(title)->click();
    }
    // Hands the key press straight to the widget, so neither keyboard focus nor the window manager
    // plays a part.
    static void pressKey(QWidget* widget, Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
    }

    // Goes through the whole sign-in: the account opens a page, the service approves it and gives
    // a callback, and the host takes that and finishes in its own time.
    void signIn() {
        // The address of an earlier sign-in would end the wait below at once, and an old page
        // would be approved.
        browser->page.clear();
        host->account().signIn();
        ASSERT_TRUE(turnUntil([&] { return !browser->page.empty(); }));
        ASSERT_TRUE(host->handleCallback(service.approve(browser->page)));
        ASSERT_TRUE(turnUntil([&] { return !host->account().busy()() && !host->needsAppleSignIn(); }));
    }

    // Puts a running session into the state without a client: the first of two devices is the
    // active one, and a file is partly copied to the shared drive. The numbers and names reappear
    // in the tests' expected texts.
    void stageSession() {
        const Date now = systemDate();
        state.registeredDevices = {{Uuid::random(), Uuid::random(), "Studio iPad", "iPad Pro 13-inch", now - 900h, now},
                                   {Uuid::random(), Uuid::random(), "Travel laptop", "Mac (14-inch)", now - 50h}};
        state.activeClientID = state.registeredDevices().front().id;
        state.connected = true;
        state.audioRouteActive = true;
        state.microphoneInstalled = true;
        state.remoteControls = wire::SessionMenuState{.playAudio = true,
                                                      .pointerLocked = true,
                                                      .hideCursor = false,
                                                      .showStatistics = false,
                                                      .keyboard = false,
                                                      .microphoneAllowed = true};
        state.sharedUSB = drive::USBShareInfo{.name = "Projects"};
        state.sharedFileProgress = drive::USBTransferProgress{
            .name = "Harbour.mov", .uploading = true, .confirmed = 48'200'000, .total = 126'000'000};
    }

    // What keeps a label or a control from being read or used, if anything.
    static std::optional<std::string> problemOf(QWidget* widget) {
        // The name comes from the accessibility interface, so a control is judged by what a screen
        // reader is given, not by its drawn text alone.
        const std::string name = QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name).toStdString();
        const bool isControl = qobject_cast<QAbstractButton*>(widget) != nullptr;
        if (!isControl && qobject_cast<QLabel*>(widget) == nullptr) return std::nullopt;
        if (isControl && name.empty()) return "a control has no name";
        // A widget's geometry is in its parent's coordinates, which is why it is held against the
        // parent's own rectangle.
        if (!widget->parentWidget()->rect().contains(widget->geometry())) return name + " sticks out";
        // Wrapped text is cut when it is lower than its present width calls for. Other text is cut
        // when it is narrower than its size hint: 100 wide with a hint of 120 is a problem, unless
        // a minimum width was set, which marks the widget as allowed to shrink.
        const bool cut = widget->hasHeightForWidth()
                             ? widget->height() < widget->heightForWidth(widget->width())
                             : widget->minimumWidth() == 0 && widget->width() < widget->sizeHint().width();
        if (cut) return name + " is cut off";
        return std::nullopt;
    }

    static std::vector<std::string> problemsIn(QWidget* window) {
        std::vector<std::string> problems;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            // A hidden widget may never have been laid out, so its geometry says nothing.
            if (!widget->isVisible()) continue;
            if (auto problem = problemOf(widget)) problems.push_back(std::move(*problem));
        }
        return problems;
    }

    static void inspect(const std::string& view, QWidget* window) {
        // The language is part of the name, so failures and saved pictures of the same view in
        // several languages stay apart.
        const std::string name = view + "-" + wire::LanguagePreferences::shared().resolvedLanguage();
        SCOPED_TRACE(name);
        settle();
        // On a busy machine the window manager's answer, and the layouts that follow it, can take more turns.
        std::vector<std::string> problems;
        // The result is dropped on purpose of the check below: problems keeps the findings of the
        // last turn, and a failure then lists them instead of a mere timeout.
        turnUntil(
            [&] {
                problems = problemsIn(window);
                return problems.empty();
            },
            layoutPatience);
        EXPECT_THAT(problems, testing::IsEmpty());
        const auto* area = window->findChild<QScrollArea*>();
        // Content wider than the viewport would have to be scrolled sideways. A view without a
        // scroll area passes.
        EXPECT_TRUE(!area || area->widget()->width() <= area->viewport()->width());
        if (const Path folder = environmentValue("WENDREL_SCREENSHOTS"); !folder.empty()) {
            window->grab().save((folder / (name + ".png")).c_str());
            // The content widget is drawn in full, including what is scrolled out of sight in the
            // first picture.
            if (area) area->widget()->grab().save((folder / (name + "-whole.png")).c_str());
        }
    }

    // Takes the sheet over and deletes it, so the caller must not use the pointer afterwards and
    // the window below is free for the next click.
    static void inspectSheet(const std::string& view, QWidget* sheet) {
        inspect(view, sheet);
        delete sheet;
    }

    void inspectPopover(const std::string& view) {
        // The popover has to be closed at this point, since toggle would otherwise close it; the
        // last line of this helper keeps that true for the next call.
        application.statusController().toggle();
        QWidget* popover = QApplication::activePopupWidget();
        inspect(view, popover);
        const auto* area = popover->findChild<QScrollArea*>();
        // Either there is more content than fits and the scroll bar tells so, or the area is
        // exactly as high as its content, with no empty strip and nothing hidden.
        EXPECT_TRUE(area->verticalScrollBar()->isVisible() || area->widget()->height() == area->height()) << view;
        application.statusController().close();
    }

    void inspectSection(const std::string& view, HostSection section) {
        application.window().select(section);
        inspect(view, &application.window());
    }

    // Null when no modal dialog is open, which the tests also use to see that a sheet has gone.
    static QDialog* sheet() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

    // Members are built from the top down and destroyed from the bottom up, so the application
    // goes before the updates and the host it refers to. Keep that order when adding one.
    const std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
    Toolkit toolkit{*loop};
    test::StandInService service;
    test::TemporaryFolder resources;
    const std::shared_ptr<Browser> browser = std::make_shared<Browser>();
    test::LocalHost host{loop, [this](platform::Desktop& desktop) { useService(desktop); }};
    // The host hands its state out as const; the cast lets a test set any situation directly. It
    // is a reference, so changes the host makes show here as well.
    host::HostState& state = const_cast<host::HostState&>(host.state());
    updates::AppUpdates updates{loop,
                                host->defaults(),
                                *host->desktop().http,
                                updates::ReleaseAddresses::configured(service.url()),
                                {"1.0.0", "1"}};
    const ViewContext context{host.model(), updates, [] {}};
    // The application's quit callback counts here instead of ending the test process.
    int terminations = 0;
    HostApplication application{host.model(), updates, [this] { ++terminations; }};
};

TEST_F(ViewsOnDesktop, EveryViewFitsTheSmallestWindowInEveryLanguage) {
    using enum direct::DirectConnectionCheck::State;
    HostWindow& window = application.window();
    // What fits at the minimum size is the hard case. The window is sized once and kept, so each
    // later language has to fit into the layout left by the one before.
    window.resize(window.minimumSize());
    for (const std::string_view language : wire::AppLanguage::supported) {
        wire::LanguagePreferences::shared().select(std::string(language));
        // The previous round ended connected and signed in; both are undone so that each language
        // starts from the signed-out view.
        state.connected = false;
        host->account().signOut();
        inspectSection("signed-out", HostSection::settings);
        signIn();
        inspectPopover("idle");
        inspectSection("overview", HostSection::overview);
        EXPECT_EQ(state.addresses(), wire::ConnectionAddress::list(host->desktop().network->addresses()));
        inspectSheet("setup", showSetup(context, &window));
        inspectSheet("update", showUpdateNotice(context, &window));
        inspectSection("about", HostSection::about);
        // Buttons are found by their visible words, so the title has to be given in the language
        // just selected.
        click(wire::L("오픈소스 라이선스 보기", "View open source licenses", "オープンソースライセンスを表示",
                      "查看开源许可")
                  .c_str());
        inspectSheet("licenses", sheet());

        host->beginRegistration();
        stageSession();
        inspectPopover("session");
        inspectSection("devices", HostSection::devices);
        click(wire::L("등록 해제", "Remove registration", "登録を解除", "移除注册").c_str());
        inspectSheet("removal", sheet());
        // Two passed checks and a failed one put both outcomes into the same view.
        state.directCheckReport = {passed, passed, failed, systemDate()};
        inspectSection("settings", HostSection::settings);
    }
}

TEST_F(ViewsOnDesktop, ThePopoverFollowsTheSessionInTheClientsWords) {
    stageSession();
    application.statusController().toggle();
    EXPECT_TRUE(shows("Copying to client"));
    EXPECT_TRUE(shows("48.2 MB / 126 MB"));
    // 48.2 of 126 million bytes is 0.3825, so a bar counted in thousandths stands at 382 or 383;
    // the tolerance leaves the rounding open.
    EXPECT_NEAR(QApplication::activePopupWidget()->findChild<QProgressBar*>()->value(), 383, 1);

    // While a request is under way, the controls that need the client's answer are disabled, but
    // hiding the monitors stays possible.
    state.controlRequestID = Uuid::random();
    settle();
    EXPECT_FALSE(showing<QAbstractButton>("Stop sharing")->isEnabled());
    EXPECT_FALSE(showing<QAbstractButton>("Hide remote cursor")->isEnabled());
    EXPECT_TRUE(showing<QAbstractButton>("Hide Mac monitors")->isEnabled());

    const int height = QApplication::activePopupWidget()->height();
    // The transfer's progress is still set, so this also shows that its rows go away with the
    // shared drive and that the popover shrinks to match.
    state.sharedUSB = std::nullopt;
    settle();
    EXPECT_FALSE(showing<QLabel>("Copying to client"));
    EXPECT_LT(QApplication::activePopupWidget()->height(), height);

    auto devices = state.registeredDevices();
    // A name of 200 wide letters without a space cannot be wrapped between words, so the layout
    // has to cope with it in another way.
    devices.back().name = std::string(200, 'W');
    state.registeredDevices = devices;
    state.activeClientID = devices.back().id;
    // The session's language alone changes here, and the popover follows it while the interface's
    // own language stays as it was.
    state.sessionLanguage = "ja";
    state.remoteControls = wire::SessionMenuState{.pointerStatus = wire::PointerLockStatus::inactive};
    EXPECT_TRUE(shows("Macアプリが非アクティブです"));
    inspect("long-name", QApplication::activePopupWidget());
    // No events are processed before the next line, so the popover has to close within this
    // assignment.
    state.connected = false;
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(ViewsOnDesktop, ANewCodeHidesThePasswordAndSetupCanOnlyBeQuitOrPutOff) {
    click("Register a new device");
    click("Show");
    EXPECT_TRUE(shows(state.registrationPassword().c_str()));
    click("New code");
    // Waiting for the new code first makes sure the redraw has happened; the password's absence
    // below would otherwise prove little.
    EXPECT_TRUE(shows(state.code().c_str()));
    EXPECT_FALSE(showing<QLabel>(state.registrationPassword().c_str()));

    state.showSetup = true;
    ASSERT_TRUE(shows("Set up Wendrel"));
    pressKey(sheet(), Qt::Key_Escape);
    // close returns false when the dialog turns the request down, as Escape was ignored before.
    EXPECT_FALSE(sheet()->close());
    // The sheet holds the window's own shortcuts back, but not the one that quits.
    sheet()->activateWindow();
    // xdotool types into whichever window has the focus, so the keys must wait until the sheet is
    // the active one.
    ASSERT_TRUE(turnUntil([] { return QApplication::activeWindow() == sheet(); }));
    EXPECT_EQ(test::runCommand({"xdotool", "key", "ctrl+q"}).status, 0);
    EXPECT_TRUE(turnUntil([&] { return terminations == 1; }));
    click("Set up later");
    EXPECT_TRUE(turnUntil([] { return sheet() == nullptr; }));
}

TEST_F(ViewsOnDesktop, TheAccountCardSignsInEditsTheNameAndSignsOut) {
    // Opens the account menu, inspects it and triggers the entry at an index among its actions,
    // where separators count too: 0 leads to the profile sheet and 3 signs out.
    const auto choose = [&](int item) {
        click("Account options");
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        inspect("account-menu", menu);
        menu->setActiveAction(menu->actions().at(item));
        pressKey(menu, Qt::Key_Return);
    };
    click("Settings");
    settle();
    showing<QAbstractButton>("About")->setFocus();
    // Tab from the last section button has to lead into the section's content, here to its sign-in
    // button.
    pressKey(showing<QAbstractButton>("About"), Qt::Key_Tab);
    EXPECT_EQ(application.window().focusWidget(), showing<QAbstractButton>("Sign in with Apple"));
    click("Sign in with Apple");
    click("Cancel");
    // The cancelled attempt must have ended before a new sign-in starts.
    ASSERT_TRUE(turnUntil([&] { return !host->account().busy()(); }));
    signIn();

    choose(0);
    auto* field = sheet()->findChild<QLineEdit*>();
    // Each "é" here is a letter and a combining accent, two QChars. Of 101 the field keeps 100,
    // which is 200 QChars, so the limit counts whole characters and never splits one.
    field->setText(QString("e\u0301").repeated(101));
    EXPECT_EQ(field->text(), QString("e\u0301").repeated(100));
    // The spaces around the name are expected to be gone once it is saved, since the card is
    // searched for exactly "ada".
    field->setText("  ada ");
    inspect("profile", sheet());
    // A failed save has to show its message and leave the sheet open with the text, so the same
    // field can send it again after heal.
    service.fail("/", test::ServerReply{.status = 500});
    click("Save");
    EXPECT_TRUE(shows("Could not verify your account. Check your connection and try again."));
    ASSERT_NE(sheet(), nullptr);
    service.heal();
    settle();
    pressKey(field, Qt::Key_Return);
    EXPECT_TRUE(shows("ada"));
    EXPECT_TRUE(turnUntil([] { return sheet() == nullptr; }));

    choose(3);
    EXPECT_TRUE(turnUntil([] { return showing<QAbstractButton>("Sign in with Apple") != nullptr; }));
}

}  // namespace
}  // namespace wendrel::ui

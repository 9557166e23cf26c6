/*
 * Lays out the main window and opens the sheets that the host's state calls for. Choosing a
 * section sets section_, from which the sidebar, the title and the page are drawn. followSheets()
 * compares the state with the sheets now open; it runs from the constructor's binding and each
 * time the window appears. The context is held by reference and has to outlive the window.
 */
#include "ui/window/host_window.h"

#include <QApplication>
#include <QLayout>
#include <QShortcut>

#include "platform/displays.h"
#include "ui/window/views.h"
#include "updates/app_updates.h"

namespace wendrel::ui {
namespace {

// The last section is returned after the switch, and there is no default, so a compiler can warn
// when a new section has no case. page() does the same.
Text titleOf(HostSection section) {
    switch (section) {
    case HostSection::overview: return {"이 Mac", "This Mac", "このMac", "这台 Mac"};
    case HostSection::devices: return wire::WendrelLabels::registeredDevices;
    case HostSection::settings: return wire::WendrelLabels::settings;
    case HostSection::about: break;
    }
    return {"정보", "About", "情報", "关于"};
}

}  // namespace

HostWindow::HostWindow(const ViewContext& context) : context_(context), subscriptions_(context.keepCurrent(this)) {
    setWindowTitle("Wendrel Host");
    setWindowRole("main");
    setMinimumSize(900, 690);
    resize(1050, 760);
    makeSlot(this)->layout()->addWidget(row(0, {sidebar(), divider(Qt::Vertical), detail()}, {}));
    ui::bind(this, [this] {
        useLanguage(this, wire::LanguagePreferences::shared().resolvedLanguage());
        followSheets();
    });

    auto* quit = new QShortcut(Qt::CTRL | Qt::Key_Q, this, context.quit);
    // Otherwise holding the keys down would call quit over and over.
    quit->setAutoRepeat(false);
    connect(qApp, &QApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) context_.host.refresh();
    });
    // Takes any arguments, since displays and the language setting may each pass their own. The
    // subscriptions are kept in a member so that they last as long as the window.
    const auto refresh = [this](const auto&...) { context_.host.refresh(); };
    subscriptions_.push_back(context.host.desktop().displays->observe(context.host.queue(), refresh));
    // The names of networks and displays are in the language that they were read in.
    subscriptions_.push_back(wire::LanguagePreferences::shared().setting().subscribe(refresh));
}

void HostWindow::select(HostSection section) {
    section_ = section;
    // section_ is a plain field, so the redraw has to be asked for. It is not done on the spot
    // because select() can be called from a button on the very page to be replaced, whose handler
    // still has work to do afterwards.
    redrawSoon(this);
}

void HostWindow::setVisible(bool visible) {
    // Has to be worked out before the base call, after which isVisible() would be true. Showing a
    // window that is already visible therefore checks nothing again.
    const bool appears = visible && !isVisible();
    if (appears) redraw(this);
    QWidget::setVisible(visible);
    if (!appears) return;
    context_.updates.checkIfDue();
    // Comes after the base call because followSheets() returns at once for a hidden window.
    followSheets();
}

QWidget* HostWindow::sidebar() {
    const auto entry = [this](HostSection section, const char* symbol) {
        return sidebarRow(
            titleOf(section), symbol, [this, section] { return section_ == section; },
            [this, section] { select(section); });
    };
    QWidget* sections = column(
        5, {entry(HostSection::overview, "desktopcomputer"), entry(HostSection::devices, "laptopcomputer.and.ipad"),
            entry(HostSection::settings, "slider.horizontal.3")});
    QWidget* foot = column(10, {padded({8, 0, 8, 0}, divider()), entry(HostSection::about, "info.circle")});
    QWidget* bar = column(0, {padded(20, row(10, {mark(34), label("Wendrel Host", Fonts::title3)})),
                              padded({12, 0, 12, 0}, sections), verticalSpacer(), padded({12, 0, 12, 16}, foot)});
    bar->setFixedWidth(250);
    return bar;
}

QWidget* HostWindow::detail() {
    QWidget* title = label([this] { return titleOf(section_)(); }, Fonts::title3);
    QWidget* content = following([this] { return section_; },
                                 [this](HostSection section) { return scrolling(padded(28, page(section))); });
    return column(0, {padded({28, 15, 28, 15}, title), divider(), content});
}

QWidget* HostWindow::page(HostSection section) {
    switch (section) {
    case HostSection::overview: return overview(context_, [this] { select(HostSection::devices); });
    case HostSection::devices: return registeredDevicesView(context_);
    case HostSection::settings: return column(24, {accountSettingsView(context_), settingsView(context_)});
    case HostSection::about: break;
    }
    return aboutView(context_);
}

void HostWindow::followSheets() {
    if (!isVisible()) return;
    const host::HostState& state = context_.state;
    if (state.showSetup() && !setup_) setup_ = showSetup(context_, this);
    // setup_ is emptied before accept(), so anything that comes back here during the call finds no
    // sheet to close twice. The next check can then open an update notice in the same pass. A
    // sheet closed by other means empties its QPointer when it is deleted.
    if (!state.showSetup() && setup_) std::exchange(setup_, nullptr)->accept();
    if (!setup_ && !updateNotice_ && !state.connected() && context_.updates.shouldNotify()) {
        updateNotice_ = showUpdateNotice(context_, this);
    }
}

}  // namespace wendrel::ui

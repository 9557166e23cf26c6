/*
 * Keeps the tray icon in step with the connection and opens a popover beside it on a click. Each
 * opening builds a new popover, which draws and places itself before it is shown. After that, a
 * change of state redraws it and a change of layout places it again. Losing the connection closes
 * it.
 */
#include "ui/tray/status_controller.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QScreen>

#include "ui/tray/tray_view.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/style.h"

namespace wendrel::ui {
namespace {

class Popover : public QWidget {
public:
    Popover(const ViewContext& context, QWidget* content, QRect anchor)
        : QWidget(nullptr, Qt::Popup),
          area_(scrolling(content)),
          anchor_(anchor),
          subscriptions_(context.keepCurrent(this)) {
        setAttribute(Qt::WA_DeleteOnClose);
        // Or the click on the item that closes this would open it again.
        setAttribute(Qt::WA_NoMouseReplay);
        setWindowTitle("Wendrel");
        makeSlot(this)->layout()->addWidget(padded(border, area_));
        ui::bind(this, [this, &context] { useLanguage(this, context.state.clientLanguage()); });
        // The first drawing is done here because redrawSoon passes over a window that is not
        // visible yet. It comes before place, which has to measure the finished content.
        redraw(this);
        place();
        area_->widget()->installEventFilter(this);
    }

private:
    static constexpr int border = 1, gap = 6;

    // Beside the item, towards the middle of its screen.
    void place() {
        const QScreen* home = QGuiApplication::screenAt(anchor_.center());
        const QRect room = (home != nullptr ? home : screen())->availableGeometry().adjusted(gap, gap, -gap, -gap);
        QRect frame({}, fitContent(area_, trayViewWidth, room.height() - 2 * border) + QSize(2 * border, 2 * border));
        const bool below = anchor_.center().y() < room.center().y();
        const int left = anchor_.center().x() - frame.width() / 2;
        const int top = below ? anchor_.bottom() + gap : anchor_.top() - gap - frame.height();
        // With a room from 6 to 1913 across and 6 to 1033 down, an item of 24 by 24 at (1800,
        // 1050) and a frame of 306 by 500, left is 1811 - 153 = 1658, held to 1914 - 306 = 1608,
        // and top is 1050 - 6 - 500 = 544, held to 1034 - 500 = 534. The outer max wins for a
        // frame larger than the room, so its top left corner stays in view.
        frame.moveTo(std::max(room.left(), std::min(left, room.right() + 1 - frame.width())),
                     std::max(room.top(), std::min(top, room.bottom() + 1 - frame.height())));
        setGeometry(frame);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // Rows that appear or vanish change the height, so the frame is fitted again. Returning
        // false lets the content handle the event as well.
        if (event->type() == QEvent::LayoutRequest) place();
        return false;
    }

    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), WendrelStyle::outline); }

    QScrollArea* area_;
    const QRect anchor_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace

WendrelStatusController::WendrelStatusController(const ViewContext& context, Action openWindow)
    : context_(context), openWindow_(std::move(openWindow)) {
    const auto follow = [this](bool connected) {
        item_.setIcon(connected ? connectedTrayIcon() : idleTrayIcon());
        if (!connected) close();
    };
    follow(context.state.connected());
    connection_ = context.state.connected.subscribe(follow);
    QObject::connect(&item_, &QSystemTrayIcon::activated, &item_, [this](QSystemTrayIcon::ActivationReason reason) {
        // A double click follows a click that has already toggled the popover, so acting on it
        // would undo that.
        if (reason != QSystemTrayIcon::DoubleClick) toggle();
    });
    item_.setToolTip("Wendrel");
    item_.show();
}

WendrelStatusController::~WendrelStatusController() {
    delete popover_;
}

void WendrelStatusController::toggle() {
    if (popover_ && popover_->isVisible()) return close();
    // Closing leaves the deletion to the event loop, so a hidden popover may still be here. If it
    // is gone, the pointer is null and this does nothing.
    delete popover_;
    QWidget* content = trayView(context_, [this] {
        close();
        openWindow_();
    });
    // A tray that lives on the message bus does not say where the item is, but the pointer has just clicked it.
    const QRect anchor = item_.geometry().isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : item_.geometry();
    popover_ = new Popover(context_, content, anchor);
    popover_->show();
}

void WendrelStatusController::close() {
    if (popover_) popover_->close();
}

}  // namespace wendrel::ui

/*
 * Puts widget trees into dialogs and sizes them. present() wraps its content in a scroll area and
 * holds a fixed size that fit() works out again when the content's layout changes, while
 * presentResizable() leaves the size to the user above a minimum. Both pass through adopt() and
 * end in show(), which returns at once. showAlert() builds on present().
 */
#include "ui/widgets/sheet.h"

#include <QEvent>
#include <QLayout>
#include <QScreen>

#include "ui/widgets/layout.h"

namespace wendrel::ui {

Sheet::Sheet(QWidget* over, Text title) : QDialog(over == nullptr ? nullptr : over->window()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(over == nullptr ? Qt::NonModal : Qt::WindowModal);
    ui::bind(this, [this, title] {
        useLanguage(this, wire::LanguagePreferences::shared().resolvedLanguage());
        setWindowTitle(title.shown());
    });
}

void Sheet::adopt(QWidget* content) {
    makeSlot(this)->layout()->addWidget(content);
    redraw(this);
}

void Sheet::present(QWidget* content, int width) {
    area_ = scrolling(content);
    contentWidth_ = width;
    adopt(area_);
    fit();
    // The filter calls fit(), which reads area_ and contentWidth_, so both are set before this.
    area_->widget()->installEventFilter(this);
    show();
}

void Sheet::presentResizable(QWidget* content, QSize ideal, QSize minimum) {
    adopt(content);
    setMinimumSize(minimum);
    resize(ideal);
    show();
}

void Sheet::reject() {
    // QDialog sends Escape and a close request through here. accept() does not come this way, so
    // it still closes a sheet that can't be dismissed.
    if (dismissible) QDialog::reject();
}

void Sheet::fit() {
    constexpr int roomForFrame = 60;
    // On a screen with 1040 available, the limit is 1040 - 60 = 980.
    setFixedSize(fitContent(area_, contentWidth_, screen()->availableGeometry().height() - roomForFrame));
}

bool Sheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) fit();
    return QDialog::eventFilter(watched, event);
}

Sheet* showAlert(QWidget* over, Text title, Text message, const std::vector<AlertButton>& buttons) {
    auto* sheet = new Sheet(over, "Wendrel Host");
    Widgets answers{spacer()};
    for (const AlertButton& answer : buttons) {
        const auto choose = [sheet, action = answer.action] {
            // accept() does not emit rejected, so the connection below stays quiet and an answer's
            // action runs once.
            sheet->accept();
            if (action) action();
        };
        answers.push_back(button(answer.title, choose, {.role = answer.role, .padding = 16}));
    }
    // front() needs at least one button in the list.
    if (const Action& first = buttons.front().action) QObject::connect(sheet, &QDialog::rejected, sheet, first);
    QWidget* words = column(
        6, {label(std::move(title), Fonts::title3), label(std::move(message), Fonts::body, WendrelStyle::secondary)});
    sheet->present(padded(24, column(22, {row(16, {mark(48), words}, Qt::AlignTop), row(8, answers)})), 460);
    return sheet;
}

Text cancelTitle() {
    return {"취소", "Cancel", "キャンセル", "取消"};
}

}  // namespace wendrel::ui

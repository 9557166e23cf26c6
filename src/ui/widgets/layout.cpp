#include "ui/widgets/layout.h"

#include <QBoxLayout>
#include <QPainter>
#include <QScrollBar>

#include "ui/widgets/labels.h"

namespace wendrel::ui {
namespace {

class Canvas : public QWidget {
public:
    explicit Canvas(Painting paint) : paint_(std::move(paint)) {}

private:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        if (!isEnabled()) painter.setOpacity(WendrelStyle::disabledOpacity);
        paint_(painter, rect());
    }

    Painting paint_;
};

class PairLayout : public QBoxLayout {
public:
    PairLayout(QWidget* box, Placement place) : QBoxLayout(LeftToRight, box), place_(std::move(place)) {}

    QSize minimumSize() const override { return {}; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
    int heightForWidth(int width) const override {
        const auto [first, second] = place_(width);
        return first.united(second).height();
    }
    void setGeometry(const QRect& frame) override {
        const auto [first, second] = place_(frame.width());
        itemAt(0)->setGeometry(first);
        itemAt(1)->setGeometry(second);
    }

private:
    Placement place_;
};

QWidget* stack(QWidget* box, QBoxLayout::Direction direction, int spacing, const Widgets& widgets,
               Qt::Alignment alignment = {}) {
    auto* layout = new QBoxLayout(direction, box);
    layout->setContentsMargins({});
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) layout->addWidget(widget, 0, alignment);
    return box;
}

QWidget* sized(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical, QWidget* widget) {
    widget->setSizePolicy(horizontal, vertical);
    return widget;
}

}  // namespace

QWidget* column(int spacing, const Widgets& widgets) {
    return stack(new QWidget, QBoxLayout::TopToBottom, spacing, widgets);
}

QWidget* row(int spacing, const Widgets& widgets, Qt::Alignment alignment) {
    return stack(new QWidget, QBoxLayout::LeftToRight, spacing, widgets, alignment);
}

QWidget* arranged(QWidget* first, QWidget* second, Placement place) {
    auto* box = new QWidget;
    auto* layout = new PairLayout(box, std::move(place));
    layout->setContentsMargins({});
    layout->addWidget(first);
    layout->addWidget(second);
    return box;
}

QWidget* wrappingPair(QWidget* first, QWidget* second) {
    return arranged(first, second, [=](int width) {
        constexpr int gap = 4;
        const QRect lead({}, first->sizeHint());
        const QSize size = second->sizeHint();
        const bool fits = lead.width() + gap + size.width() <= width;
        return std::pair(lead,
                         QRect(fits ? QPoint(width - size.width(), 0) : QPoint(0, lead.height() + 2 * gap), size));
    });
}

QWidget* spacer() {
    return sized(QSizePolicy::Expanding, QSizePolicy::Preferred, new QWidget);
}

QWidget* verticalSpacer() {
    return sized(QSizePolicy::Preferred, QSizePolicy::Expanding, new QWidget);
}

QWidget* divider(Qt::Orientation orientation) {
    QWidget* line = canvas([](QPainter& painter, const QRectF& frame) { painter.fillRect(frame, WendrelStyle::line); });
    orientation == Qt::Horizontal ? line->setFixedHeight(1) : line->setFixedWidth(1);
    return line;
}

QWidget* padded(QMargins margins, QWidget* content) {
    QWidget* box = column(0, {content});
    box->layout()->setContentsMargins(margins);
    return box;
}

QWidget* padded(int margin, QWidget* content) {
    return padded({margin, margin, margin, margin}, content);
}

QWidget* plate(double radius, QColor fill, QWidget* content) {
    QWidget* box = canvas([=](QPainter& painter, const QRectF& frame) { paintPlate(painter, frame, radius, fill); });
    return stack(box, QBoxLayout::TopToBottom, 0, {content});
}

QScrollArea* scrolling(QWidget* content) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFocusPolicy(Qt::ClickFocus);
    area->setWidgetResizable(true);
    area->setWidget(column(0, {content, verticalSpacer()}));
    area->verticalScrollBar()->setStyleSheet(R"(
        QScrollBar { width: 12px; background: white; }
        QScrollBar::handle { margin: 3px; min-height: 36px; border-radius: 3px; background: #c4c9d0; }
        QScrollBar::handle:hover { background: #9aa1ab; }
        QScrollBar::add-line, QScrollBar::sub-line { height: 0; }
        QScrollBar::add-page, QScrollBar::sub-page { background: none; })");
    return area;
}

QSize fitContent(QScrollArea* area, int width, int maximumHeight) {
    const int height = area->widget()->heightForWidth(width);
    const bool scrolls = height > maximumHeight;
    area->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    return scrolls ? QSize(width + area->verticalScrollBar()->sizeHint().width(), maximumHeight) : QSize(width, height);
}

QWidget* canvas(Painting paint) {
    return new Canvas(std::move(paint));
}

QWidget* canvas(QSize size, Painting paint) {
    QWidget* widget = canvas(std::move(paint));
    widget->setFixedSize(size);
    return widget;
}

QWidget* settingsCard(Text title, const Widgets& content) {
    Widgets all{label(std::move(title), Fonts::headline)};
    all.insert(all.end(), content.begin(), content.end());
    QWidget* stacked = padded(20, column(16, all));
    static_cast<QBoxLayout*>(stacked->layout())->addStretch();
    return plate(14, WendrelStyle::card, stacked);
}

}  // namespace wendrel::ui

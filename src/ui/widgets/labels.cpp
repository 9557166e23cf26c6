#include "ui/widgets/labels.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTextLayout>
#include <QVariantAnimation>

#include "ui/widgets/layout.h"

namespace wendrel::ui {
namespace {

// QLabel never breaks a long word, guesses its own width, and makes lines with Han characters taller than others.
class Label : public QLabel {
public:
    Label(int maximumLines, Qt::Alignment alignment) : maximumLines_(maximumLines) {
        setAlignment(alignment);
        setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override {
        return {qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + 1, lineHeight()};
    }
    QSize minimumSizeHint() const override { return {1, lineHeight()}; }
    int heightForWidth(int width) const override { return lineHeight() * std::max(1, int(lines(width).size())); }

private:
    int lineHeight() const { return qRound(font().pixelSize() * 1.38); }

    QStringList lines(int width) const {
        const QString all = text().replace('\n', QChar::LineSeparator);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        QTextLayout layout(all, font());
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList found;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (found.size() + 1 == maximumLines_) {
                found << fontMetrics().elidedText(all.mid(line.textStart()).simplified(), Qt::ElideRight, width);
                break;
            }
            found << all.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return found;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (!isEnabled()) painter.setOpacity(WendrelStyle::disabledOpacity);
        const QStringList shown = lines(width());
        int baseline = (height() - lineHeight() * int(shown.size() - 1) + fontMetrics().capHeight() + 1) / 2;
        for (const QString& line : shown) {
            const int left = alignment() & Qt::AlignRight ? width() - fontMetrics().horizontalAdvance(line) : 0;
            painter.drawText(left, baseline, line);
            baseline += lineHeight();
        }
    }

    const int maximumLines_;
};

class Spinner : public QWidget {
public:
    Spinner() {
        setFixedSize(20, 20);
        turn_.setStartValue(360);
        turn_.setEndValue(0);
        turn_.setDuration(900);
        turn_.setLoopCount(-1);
        connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

private:
    void showEvent(QShowEvent*) override { turn_.start(); }
    void hideEvent(QHideEvent*) override { turn_.stop(); }
    void paintEvent(QPaintEvent*) override {
        constexpr int stepsPerDegree = 16;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(WendrelStyle::secondary, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(rect().adjusted(4, 4, -4, -4), turn_.currentValue().toInt() * stepsPerDegree,
                        270 * stepsPerDegree);
    }

    QVariantAnimation turn_;
};

class ProgressBar : public QProgressBar {
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const double radius = height() / 2.0;
        paintPlate(painter, rect(), radius, WendrelStyle::outline);
        paintPlate(painter, QRectF(0, 0, 1.0 * width() * value() / maximum(), height()), radius, WendrelStyle::tint);
    }
};

QWidget* showing(QLabel* widget, Text text, Font font, Color color) {
    widget->setTextFormat(Qt::PlainText);
    widget->setFont(font.resolved());
    ui::bind(widget, [=] {
        widget->setText(text.shown());
        QPalette palette = widget->palette();
        if (palette.color(QPalette::WindowText) == color()) return;
        palette.setColor(QPalette::WindowText, color());
        widget->setPalette(palette);
    });
    return widget;
}

}  // namespace

QWidget* label(Text text, Font font, Color color, Qt::Alignment alignment) {
    return showing(new Label(0, alignment), std::move(text), font, std::move(color));
}

QWidget* limitedLabel(int lines, Text text, Font font, Color color) {
    return showing(new Label(lines, Qt::AlignLeft), std::move(text), font, std::move(color));
}

QWidget* word(Text text, Font font, Color color) {
    QWidget* widget = label(std::move(text), font, std::move(color));
    widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return widget;
}

QWidget* selectable(Text text, Font font, QColor color, bool wraps) {
    auto* widget = new QLabel;
    widget->setTextInteractionFlags(Qt::TextSelectableByMouse);
    widget->setCursor(Qt::IBeamCursor);
    widget->setWordWrap(wraps);
    if (wraps) widget->setMinimumWidth(1);
    return showing(widget, std::move(text), font, color);
}

QWidget* caption(Text text, Color color) {
    return label(std::move(text), Fonts::caption, std::move(color));
}

QWidget* notice(const Published<std::optional<std::string>>& message, QColor color) {
    return shownIf([&] { return message().has_value(); }, caption([&] { return *message(); }, color));
}

QWidget* symbol(Symbol name, int size, Color color) {
    const auto shown = std::make_shared<std::pair<std::string, QColor>>();
    QWidget* widget = canvas({size, size}, [shown](QPainter& painter, const QRectF& frame) {
        paintSymbol(painter, frame, shown->first, shown->second);
    });
    ui::bind(widget, [=] {
        if (std::exchange(*shown, {name(), color()}) != *shown) widget->update();
    });
    return widget;
}

QWidget* symbolLabel(Symbol name, Text text, Font font, Color color) {
    return row(7, {symbol(std::move(name), font.size + 3, color), label(std::move(text), font, color)});
}

QWidget* mark(int size) {
    return canvas({size, size}, paintMark);
}

QWidget* spinner() {
    return new Spinner;
}

QWidget* progressBar(Live<double> fraction) {
    auto* bar = new ProgressBar;
    bar->setRange(0, 1000);
    bar->setFixedHeight(6);
    ui::bind(bar, [=] { bar->setValue(qRound(fraction() * bar->maximum())); });
    return bar;
}

}  // namespace wendrel::ui

/*
 * Sets the application's fonts and palette, and paints its symbols, plates and icons. Fonts work
 * in layers: applyApplicationStyle() sets the defaults, useLanguage() replaces just the families
 * on a window, and Font::resolved() sets size and weight on top. Icons are painted by a callback
 * that drawnIcon() runs once for each size.
 */
#include "ui/widgets/style.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolTip>
#include <QWidget>
#include <functional>

namespace wendrel::ui {
namespace {

// Families are tried in order, so Inter serves the letters that it has and the second family the
// rest. Any language but "ja" and "ko", such as "en", ends with the SC forms.
QStringList familiesFor(std::string_view language) {
    if (language == "ja") return {"Inter", "Noto Sans CJK JP"};
    if (language == "ko") return {"Inter", "Noto Sans CJK KR"};
    return {"Inter", "Noto Sans CJK SC"};
}

// Drawn for each size that panels use, since a scaled picture would blur.
QIcon drawnIcon(const std::function<void(QPainter&, const QRectF&)>& draw) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, picture.rect());
        // Painting has to end before the icon takes the picture.
        painter.end();
        icon.addPixmap(picture);
    }
    return icon;
}

QIcon trayIcon(QColor stroke, QColor edge) {
    return drawnIcon([=](QPainter& painter, const QRectF& frame) {
        constexpr double side = 24, radius = 3, strokeWidth = 3.2, edgeWidth = 1;
        constexpr QRectF screen(4.5, 7, 15, 10);
        // Shapes are given in a square of 24 units. At 48 pixels the scale is 2, so the 3.2 stroke
        // becomes 6.4 pixels wide.
        painter.scale(frame.width() / side, frame.height() / side);
        // The wider edge, 3.2 + 2 * 1 = 5.2 units, goes first and the stroke covers its middle,
        // which leaves 1 unit showing on either side. In the other order the edge would hide the
        // stroke.
        for (const QPen& pen : {QPen(edge, strokeWidth + 2 * edgeWidth), QPen(stroke, strokeWidth)}) {
            painter.setPen(pen);
            painter.drawRoundedRect(screen, radius, radius);
        }
    });
}

}  // namespace

QColor faded(QColor color, double opacity) {
    // Replaces the alpha that the color had and does not multiply it.
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QFont Font::resolved() const {
    QFont font;
    // A monospaced font names its own families, so those of the window's language don't apply to
    // it.
    if (monospaced) {
        font.setFamilies({"DejaVu Sans Mono", "monospace"});
        font.setStyleHint(QFont::Monospace);
    }
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

void applyApplicationStyle() {
    QApplication::setStyle("Fusion");
    // The two colors are those of buttons and windows, from which Qt derives the other roles. The
    // calls below replace some of these in all color groups, the disabled one included.
    QPalette palette(WendrelStyle::white, WendrelStyle::white);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
        palette.setColor(role, WendrelStyle::primary);
    }
    palette.setColor(QPalette::Highlight, WendrelStyle::tint);
    palette.setColor(QPalette::HighlightedText, WendrelStyle::white);
    palette.setColor(QPalette::PlaceholderText, WendrelStyle::secondary);
    palette.setColor(QPalette::ToolTipBase, WendrelStyle::white);
    QApplication::setPalette(palette);
    // Tooltips keep a palette of their own.
    QToolTip::setPalette(palette);

    QFont font = Fonts::body.resolved();
    font.setFamilies(familiesFor("en"));
    font.setHintingPreference(QFont::PreferVerticalHinting);
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    QApplication::setFont(font);
    QApplication::setWindowIcon(applicationIcon());
}

void useLanguage(QWidget* window, std::string_view language) {
    // Only the families are set on this font, so size, hinting and the rest still come from the
    // application's font.
    QFont font;
    font.setFamilies(familiesFor(language));
    // Setting a font makes Qt pass the change on to the child widgets, so it is skipped when the
    // families are already right.
    if (window->font().families() != font.families()) window->setFont(font);
    window->setLocale(QLocale(QString::fromUtf8(language)));
}

void paintSymbol(QPainter& painter, const QRectF& frame, std::string_view name, QColor color) {
    QFile file(":/symbols/" + QString::fromUtf8(name) + ".svg");
    if (!file.open(QFile::ReadOnly)) return qWarning("There is no symbol %s.", qPrintable(file.fileName()));
    // The symbol takes its color where the SVG says currentColor. name() gives #rrggbb, so the
    // alpha of the color plays no part.
    QSvgRenderer(file.readAll().replace("currentColor", color.name().toLatin1())).render(&painter, frame);
}

void paintMark(QPainter& painter, const QRectF& frame) {
    QSvgRenderer(QString(":/app.wendrel.mac.svg")).render(&painter, frame);
}

void paintPlate(QPainter& painter, const QRectF& frame, double radius, QColor fill, QColor border) {
    // A pen 1 wide lies half on each side of its path. Moved in by 0.5, the left border of a frame
    // starting at 0 covers 0 to 1. Without a border the fill reaches the frame itself.
    const double inset = border.alpha() == 0 ? 0 : 0.5;
    // Callers go on drawing with the same painter, so their pen and brush are put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(border);
    painter.setBrush(fill);
    painter.drawRoundedRect(frame.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

QIcon applicationIcon() {
    return drawnIcon(paintMark);
}

// No panel tints an icon for us, so the white outline has a dark edge for light ones.
QIcon idleTrayIcon() {
    return trayIcon(WendrelStyle::white, faded(WendrelStyle::primary, 0.85));
}

QIcon connectedTrayIcon() {
    constexpr QColor signalRed(0xff, 0x3b, 0x30);
    return trayIcon(signalRed, Qt::transparent);
}

}  // namespace wendrel::ui

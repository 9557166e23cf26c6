// The look of the interface: always light, whatever the desktop's theme. Sizes are in points, which Qt scales.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <string_view>

namespace wendrel::ui {

namespace WendrelStyle {
inline constexpr QColor tint{0x0e, 0x7a, 0x90};
inline constexpr QColor primary{0x1c, 0x1f, 0x23};
inline constexpr QColor secondary{0x66, 0x6c, 0x75};
inline constexpr QColor red{0xd4, 0x2f, 0x2a};
inline constexpr QColor orange{0xb8, 0x5f, 0x00};
inline constexpr QColor green{0x1a, 0x85, 0x42};
inline constexpr QColor white{0xff, 0xff, 0xff};
inline constexpr QColor card{0xf5, 0xf6, 0xf8};
inline constexpr QColor line{0xe1, 0xe4, 0xe8};
inline constexpr QColor outline{0xcf, 0xd3, 0xd9};
inline constexpr double disabledOpacity = 0.42;
}  // namespace WendrelStyle

QColor faded(QColor color, double opacity);

struct Font {
    int size = 13;
    QFont::Weight weight = QFont::Normal;
    bool monospaced = false;

    // Leaves the family to the window, which knows the language.
    QFont resolved() const;
};

namespace Fonts {
inline constexpr Font largeTitle{26, QFont::DemiBold};
inline constexpr Font title2{18, QFont::DemiBold};
inline constexpr Font title3{15, QFont::DemiBold};
inline constexpr Font headline{13, QFont::DemiBold};
inline constexpr Font body{13};
inline constexpr Font control{13, QFont::Medium};
inline constexpr Font callout{12};
inline constexpr Font caption{11};
inline constexpr Font code{13, QFont::Normal, true};
}  // namespace Fonts

void applyApplicationStyle();
// Gives a window the locale of that language, and its forms of the Han characters.
void useLanguage(QWidget* window, std::string_view language);

void paintSymbol(QPainter& painter, const QRectF& frame, std::string_view name, QColor color);
void paintMark(QPainter& painter, const QRectF& frame);
// A rounded rectangle, whose border lies inside the frame.
void paintPlate(QPainter& painter, const QRectF& frame, double radius, QColor fill, QColor border = Qt::transparent);

QIcon applicationIcon();
QIcon idleTrayIcon();
QIcon connectedTrayIcon();

}  // namespace wendrel::ui

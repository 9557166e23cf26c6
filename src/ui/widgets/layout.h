// Putting widgets together. Each of these takes over the widgets that it is given.
#pragma once

#include <QScrollArea>

#include "ui/widgets/binding.h"

namespace wendrel::ui {

using Widgets = std::vector<QWidget*>;
using Painting = std::function<void(QPainter&, const QRectF& frame)>;

QWidget* column(int spacing, const Widgets& widgets);
QWidget* row(int spacing, const Widgets& widgets, Qt::Alignment alignment = Qt::AlignVCenter);
// At the two ends of a line, or one above the other where the line is too short for both.
QWidget* wrappingPair(QWidget* first, QWidget* second);
// Takes the room that is left in a row, or in a column.
QWidget* spacer();
QWidget* verticalSpacer();
QWidget* divider(Qt::Orientation orientation = Qt::Horizontal);
QWidget* padded(QMargins margins, QWidget* content);
QWidget* padded(int margin, QWidget* content);
QWidget* plate(double radius, QColor fill, QWidget* content);
QScrollArea* scrolling(QWidget* content);
// The size at which the area shows all its content at that width. It gets a scroll bar only beyond that height.
QSize fitContent(QScrollArea* area, int width, int maximumHeight);

// Says where the two parts of an arrangement go when it has that width.
using Placement = std::function<std::pair<QRect, QRect>(int width)>;
QWidget* arranged(QWidget* first, QWidget* second, Placement place);

// Drawn by the function. The first fills whatever room it gets.
QWidget* canvas(Painting paint);
QWidget* canvas(QSize size, Painting paint);

// The titled card of the host window. Given more height than it needs, it keeps its content at the top.
QWidget* settingsCard(Text title, const Widgets& content);

}  // namespace wendrel::ui

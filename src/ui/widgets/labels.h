// The widgets that only show something.
#pragma once

#include "ui/widgets/binding.h"
#include "ui/widgets/style.h"

namespace wendrel::ui {

using Color = Live<QColor>;
using Symbol = Live<std::string>;

// Takes the width that it can get and wraps, inside a word if it must.
QWidget* label(Text text, Font font = Fonts::body, Color color = WendrelStyle::primary,
               Qt::Alignment alignment = Qt::AlignLeft);
// Ends in "…" where it would need more lines than that.
QWidget* limitedLabel(int lines, Text text, Font font, Color color);
// One line, exactly as wide as its text.
QWidget* word(Text text, Font font = Fonts::body, Color color = WendrelStyle::primary);
QWidget* selectable(Text text, Font font, QColor color = WendrelStyle::primary, bool wraps = true);
QWidget* caption(Text text, Color color = WendrelStyle::secondary);
// A caption that is there only while the message is.
QWidget* notice(const Published<std::optional<std::string>>& message, QColor color);

QWidget* symbol(Symbol name, int size, Color color);
QWidget* symbolLabel(Symbol name, Text text, Font font, Color color);
QWidget* mark(int size);
// Turns only while it can be seen.
QWidget* spinner();
// The fraction is between 0 and 1.
QWidget* progressBar(Live<double> fraction);

}  // namespace wendrel::ui

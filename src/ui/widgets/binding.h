// How views follow the model. A view is built once, and says for each widget how it depends on the state; a redraw
// applies those rules. Nothing that is hidden is redrawn, so a rule may rely on the conditions around its widget.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "wire/language.h"

namespace wendrel::ui {

using Action = std::function<void()>;
using Condition = std::function<bool()>;

// A value that is fixed, or asked for again at each redraw.
template <class Value>
class Live {
public:
    template <std::convertible_to<Value> Fixed>
    Live(Fixed fixed) : read_([value = Value(std::move(fixed))] { return value; }) {}
    template <std::invocable Function>
    Live(Function read) : read_(std::move(read)) {}

    Value operator()() const { return read_(); }

private:
    std::function<Value()> read_;
};

// Always shown as plain text, whatever markup it seems to hold.
class Text : public Live<std::string> {
public:
    using Live::Live;
    Text(const char* korean, const char* english, const char* japanese, const char* chinese)
        : Live([=] { return wire::L(korean, english, japanese, chinese); }) {}

    QString shown() const { return QString::fromStdString((*this)()); }
};

// The rule lives as long as the widget.
void bind(QWidget* widget, Action rule);
void redraw(QWidget* widget);
// Redraws the widget's window, if it is on the screen, once for any number of calls.
void redrawSoon(QWidget* widget);

QWidget* shownIf(Condition condition, QWidget* widget);
QWidget* enabledIf(Condition condition, QWidget* widget);
// For a screen reader, where the widget shows no text of its own.
QWidget* named(Text name, QWidget* widget);

// Lets a box hold one widget that fills it, and puts another one there.
QWidget* makeSlot(QWidget* box);
void fill(QWidget* slot, QWidget* content);

// Content that is built anew whenever the value is another.
template <class Read, class Build>
QWidget* following(Read read, Build build) {
    QWidget* box = makeSlot(new QWidget);
    ui::bind(box, [box, read, build, shown = std::optional<std::decay_t<decltype(read())>>()]() mutable {
        if (shown && *shown == read()) return;
        fill(box, build(shown.emplace(read())));
    });
    return box;
}

}  // namespace wendrel::ui

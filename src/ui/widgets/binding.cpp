/*
 * Lets a tree of widgets follow the state: rules and conditions hang on each widget as child
 * objects, and redraw walks down the tree and runs them. Being children, they are deleted with
 * their widget. Binding alone runs nothing, so a new tree needs a first redraw; redrawSoon gathers
 * the later ones.
 */
#include "ui/widgets/binding.h"

#include <QTimer>
#include <QVBoxLayout>

namespace wendrel::ui {
namespace {

struct Rule : QObject {
    Rule(QWidget* widget, Action apply) : QObject(widget), apply(std::move(apply)) {}
    Action apply;
};

struct Visibility : QObject {
    Visibility(QWidget* widget, Condition holds) : QObject(widget), holds(std::move(holds)) {}
    Condition holds;
};

template <class Kind>
std::vector<Kind*> childrenOf(const QWidget* widget) {
    std::vector<Kind*> found;
    for (QObject* child : widget->children()) {
        // The kinds sought here have no Q_OBJECT of their own, so qobject_cast could not tell them
        // apart.
        if (auto* match = dynamic_cast<Kind*>(child)) found.push_back(match);
    }
    return found;
}

// Qt puts a new control last, wherever it stands.
void orderTabStops(const QWidget* window) {
    QWidget* previous = nullptr;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() != window || (widget->focusPolicy() & Qt::TabFocus) == 0) continue;
        if (previous != nullptr) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

}  // namespace

void bind(QWidget* widget, Action rule) {
    new Rule(widget, std::move(rule));
}

void redraw(QWidget* widget) {
    const std::vector<Visibility*> conditions = childrenOf<Visibility>(widget);
    // All conditions on a widget must hold. If one fails, its rules and children are not run, so
    // they may read values that exist only while it holds.
    if (!std::ranges::all_of(conditions, [](const Visibility* condition) { return condition->holds(); })) {
        return widget->hide();
    }
    for (Rule* rule : childrenOf<Rule>(widget)) rule->apply();
    for (QWidget* child : childrenOf<QWidget>(widget)) {
        if (!child->isWindow() || child->isVisible()) redraw(child);
    }
    // Comes last, so that the content is current when it appears. A widget without conditions is
    // not shown from here.
    if (!conditions.empty()) widget->show();
}

void redrawSoon(QWidget* widget) {
    constexpr const char* due = "redrawIsDue";
    QWidget* window = widget->window();
    if (!window->isVisible() || window->property(due).toBool()) return;
    window->setProperty(due, true);
    QTimer::singleShot(0, window, [window] {
        // Three changes in one turn of the event loop give one redraw. The mark is cleared first,
        // so that a change made during the redraw schedules another.
        window->setProperty(due, false);
        redraw(window);
    });
}

QWidget* shownIf(Condition condition, QWidget* widget) {
    new Visibility(widget, std::move(condition));
    return widget;
}

QWidget* enabledIf(Condition condition, QWidget* widget) {
    ui::bind(widget, [=] { widget->setEnabled(condition()); });
    return widget;
}

QWidget* named(Text name, QWidget* widget) {
    ui::bind(widget, [=] {
        // Setting a name tells screen readers of a change, so an unchanged one is left alone.
        if (const QString text = name.shown(); text != widget->accessibleName()) widget->setAccessibleName(text);
    });
    return widget;
}

QWidget* makeSlot(QWidget* box) {
    (new QVBoxLayout(box))->setContentsMargins({});
    return box;
}

void fill(QWidget* slot, QWidget* content) {
    // Deletes at once, so a widget inside the slot must not call this from its own signal. The
    // layout is not a widget and stays.
    qDeleteAll(childrenOf<QWidget>(slot));
    slot->layout()->addWidget(content);
    redraw(content);
    content->show();
    orderTabStops(slot->window());
}

}  // namespace wendrel::ui

// The widgets that the user works. None keeps a value of its own: it asks for a change, and shows what the model
// says at the next redraw.
#pragma once

#include <QPushButton>

#include "ui/widgets/labels.h"

namespace wendrel::ui {

enum class Role {
    bordered,
    prominent,
    destructive,
    // Red on a red wash.
    warning,
    // White on black.
    signIn,
    // No plate until the pointer is over it.
    plain,
    link,
};

struct ButtonLook {
    Role role = Role::bordered;
    std::string symbol;
    int height = 28;
    int radius = 7;
    int padding = 12;
    Font font = Fonts::control;
    bool fillsWidth = false;
};

QPushButton* button(Text title, Action action, ButtonLook look = {});
// Shows only its symbol; the title is its name and its tool tip.
QPushButton* symbolButton(Text title, Action action, ButtonLook look);
QWidget* copyButton(Text value);
QWidget* sidebarRow(Text title, std::string symbol, Condition selected, Action action);

using Setter = std::function<void(bool)>;
QWidget* toggleSwitch(Text name, Condition value, Setter set);
// A title with its switch at the far end.
QWidget* toggle(Text title, Condition value, Setter set);

struct Choices {
    std::vector<std::string> titles;
    int selected = -1;
};
QWidget* picker(Text title, std::function<Choices()> choices, std::function<void(int)> select);
QWidget* languageSetting();

// A menu under its button. An item without an action is a separator.
struct MenuItem {
    std::string title;
    Action action;
    bool destructive = false;
};
void showMenu(QWidget* anchor, const std::vector<MenuItem>& items);

}  // namespace wendrel::ui

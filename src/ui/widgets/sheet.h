// Dialogs. They never run an event loop of their own, so opening one is safe from anywhere, and each deletes itself
// when it closes.
#pragma once

#include <QDialog>

#include "ui/widgets/controls.h"

namespace wendrel::ui {

class Sheet : public QDialog {
public:
    // Blocks the window of `over`, if there is one, while it is open.
    Sheet(QWidget* over, Text title);

    // As high as the content needs at that width.
    void present(QWidget* content, int width);
    void presentResizable(QWidget* content, QSize ideal, QSize minimum);

    // Whether Escape and the window's close button work.
    bool dismissible = true;
    void reject() override;

private:
    bool event(QEvent* event) override;
    void adopt(QWidget* content);

    std::optional<int> fittedWidth_;
};

struct AlertButton {
    Text title;
    Role role = Role::bordered;
    Action action;
};

// Every button closes it. Closed in any other way, it acts as its first button.
Sheet* showAlert(QWidget* over, Text title, Text message, const std::vector<AlertButton>& buttons);

// Gives a window of that width the height that its content needs now.
void fitHeight(QWidget* window, int width);

Text cancelTitle();

}  // namespace wendrel::ui

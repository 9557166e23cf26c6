// Dialogs. They never run an event loop of their own, so opening one is safe from anywhere, and each deletes itself
// when it closes.
#pragma once

#include <QDialog>
#include <QScrollArea>

#include "ui/widgets/controls.h"

namespace wendrel::ui {

class Sheet : public QDialog {
public:
    // Blocks the window of `over`, if there is one, while it is open.
    Sheet(QWidget* over, Text title);

    // As high as the content needs at that width, or as the screen allows.
    void present(QWidget* content, int width);
    void presentResizable(QWidget* content, QSize ideal, QSize minimum);

    // Whether Escape and the window's close button work.
    bool dismissible = true;
    void reject() override;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void fit();
    void adopt(QWidget* content);

    QScrollArea* area_ = nullptr;
    int contentWidth_ = 0;
};

struct AlertButton {
    Text title;
    Role role = Role::bordered;
    Action action;
};

// Every button closes it. Closed in any other way, it acts as its first button.
Sheet* showAlert(QWidget* over, Text title, Text message, const std::vector<AlertButton>& buttons);

Text cancelTitle();

}  // namespace wendrel::ui

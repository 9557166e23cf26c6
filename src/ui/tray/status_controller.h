// The item in the panel's tray and the popover that it opens. The popover borrows the keyboard without taking the
// focus, so whichever application had the focus still has it afterwards.
#pragma once

#include <QPointer>
#include <QSystemTrayIcon>

#include "ui/view_context.h"

namespace wendrel::ui {

class WendrelStatusController {
public:
    WendrelStatusController(const ViewContext& context, Action openWindow);
    ~WendrelStatusController();

    void toggle();
    void close();

private:
    const ViewContext& context_;
    Action openWindow_;
    QSystemTrayIcon item_;
    // Made at each opening, and gone after each closing.
    QPointer<QWidget> popover_;
    Subscription connection_;
};

}  // namespace wendrel::ui

// The program around the host: its window, its item in the tray, and the orderly way out. Closing the window only
// hides it.
#pragma once

#include <QPointer>

#include "base/event_loop.h"
#include "ui/tray/status_controller.h"
#include "ui/window/host_window.h"

namespace wendrel::ui {

// Qt, turning the main queue. Made before anything else of the interface. Where there is no display, it says so and
// ends the process.
class Toolkit {
public:
    explicit Toolkit(EventLoop& mainQueue);
    ~Toolkit();

    void run();
    void stop();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

class HostApplication {
public:
    // `onTerminate` is called once the host has agreed to quit.
    HostApplication(host::HostModel& host, updates::AppUpdates& updates, Action onTerminate);
    ~HostApplication();

    // Starts the host and opens the window.
    void launch();
    void showWindow();
    // Refused, with an alert, while shared files are open or the screen is not locked yet.
    void requestQuit();

    WendrelStatusController& statusController() { return status_; }
    HostWindow& window() { return window_; }

private:
    Task<> terminate();
    void explainRefusal();

    const ViewContext context_;
    const Action onTerminate_;
    HostWindow window_;
    WendrelStatusController status_;
    QPointer<QWidget> refusal_;
    bool preparingTermination_ = false;
    Timer hiding_;
    TaskScope tasks_;
};

}  // namespace wendrel::ui

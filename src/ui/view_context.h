// What every view reads and calls. It outlives them all.
#pragma once

#include "host/host_model.h"
#include "ui/widgets/binding.h"

namespace wendrel::updates {
class AppUpdates;
}

namespace wendrel::ui {

struct ViewContext {
    host::HostModel& host;
    updates::AppUpdates& updates;
    // Asks to quit, which may be refused.
    Action quit;
    const host::HostState& state = host.state();

    // Hands an address or a path to the desktop.
    void open(const std::string& target) const;
    // Redraws the window after any change of the host, the account, the update check or the language.
    std::vector<Subscription> keepCurrent(QWidget* window) const;

    template <class... Arguments>
    std::function<void(Arguments...)> calling(void (host::HostModel::*operation)(Arguments...)) const {
        return std::bind_front(operation, &host);
    }
};

}  // namespace wendrel::ui

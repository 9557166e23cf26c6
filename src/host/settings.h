// Which of the host's published values are kept in the user defaults, and under which keys.
#pragma once

#include "host/host_context.h"

namespace wendrel::host {

// Loads them, and from then on stores every change.
class Settings {
public:
    explicit Settings(const HostContext& context);

    // What registered devices know this host by. Made on first use.
    const Uuid& deviceID() const { return deviceID_; }

    bool setupCompleted() const;
    void noteSetupCompleted();

private:
    void storeChanges(const Published<bool>& value, const char* key);
    void saveSettings();

    HostContext context_;
    Uuid deviceID_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace wendrel::host

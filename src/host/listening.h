// The host as clients see it: the door, the ways to find it from near and far, and the dispatcher behind it.
// There is none while the registry cannot be loaded.
#pragma once

#include "host/direct_presence.h"
#include "host/dispatcher.h"

namespace wendrel::host {

class Listening {
public:
    Listening(SessionServices& services, account::AccountSession& account, const Uuid& hostID,
              admission::DeviceAuthority authority);

    admission::Admission& admission() { return admission_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    DirectPresence& presence() { return presence_; }
    std::uint16_t boundPort() const { return boundPort_; }

    // A failure is shown in `status`.
    void start(std::uint16_t port);
    void stop();

private:
    void publishRegistration(const std::optional<admission::Registration>& open);

    const HostContext& context_;
    Uuid hostID_;
    admission::Admission admission_;
    Dispatcher dispatcher_;
    DirectPresence presence_;
    std::uint16_t boundPort_ = 0;
    Handle advertisement_;
    Subscription devices_, registration_;
};

}  // namespace wendrel::host

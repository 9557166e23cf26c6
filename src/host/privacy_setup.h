// Drives the privacy screen for the session. Its steps run here and not in the session, so that a session that
// ends cannot cut one of them short.
#pragma once

#include "admission/client_connection.h"
#include "host/host_context.h"
#include "privacy/privacy_screen_controller.h"

namespace wendrel::host {

class PrivacySetup {
public:
    explicit PrivacySetup(const HostContext& context);

    bool isBusy() const { return controller_.isBusy(); }

    // Settles once the displays are as the setting says, and is rejected when they cannot be blacked out.
    Promise<> beginSession(const Uuid& generation, const std::shared_ptr<admission::ClientConnection>& connection);
    void setScreenPrivacy(bool hidden);
    // Returns only when the screen is locked and the displays are back, however long that takes.
    Task<> finishPrivacyScreen(Uuid generation);
    // One attempt at that.
    Task<bool> endCurrent() { return controller_.endCurrent(); }

private:
    struct Session {
        Uuid generation;
        std::weak_ptr<admission::ClientConnection> connection;
    };

    bool isCurrent(const Uuid& generation) const;
    void refuse(const char* korean, const char* english);
    Task<> activatePrivacyScreen(Uuid generation);
    Task<> change(Uuid generation, bool hidden);

    HostContext context_;
    privacy::PrivacyScreenController controller_;
    std::optional<Session> session_;
    TaskScope tasks_{context_.queue};
};

}  // namespace wendrel::host

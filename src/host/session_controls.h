// Changing, from this computer, settings that live on the client. One change is outstanding at a time, and only
// the client's own report moves what the interface shows.
#pragma once

#include "host/host_context.h"
#include "wire/wire_connection.h"

namespace wendrel::host {

class SessionControls {
public:
    using Field = std::optional<bool> wire::SessionMenuState::*;

    static constexpr Seconds confirmationLimit = 4s;

    SessionControls(const HostContext& context, std::shared_ptr<wire::WireConnection> connection)
        : context_(context), connection_(std::move(connection)) {}
    // Puts the published values back to what they are without a session.
    ~SessionControls();

    // Dropped without a word while another is outstanding, or before the client's first report.
    void sendSessionControl(Field field, bool value);
    void receive(const wire::SessionMenuState& report);

private:
    void finishRequest(const std::optional<wire::Translations>& failure);

    HostContext context_;
    std::shared_ptr<wire::WireConnection> connection_;
    Timer confirmation_;
};

}  // namespace wendrel::host

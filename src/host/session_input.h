// The client's keys, pointer and pastes on their way to the desktop, whichever road they came by.
#pragma once

#include "diagnostics/metric.h"
#include "host/session_services.h"
#include "input/input_receive_window.h"
#include "wire/hello.h"

namespace wendrel::host {

class SessionInput {
public:
    // `clientID` says whose Caps Lock preference applies.
    SessionInput(SessionServices& services, const wire::ClientHello& hello, const Uuid& clientID);

    // Before each event is applied.
    std::function<void()> onActivity;

    // False for a datagram that is no valid message.
    bool receiveDatagram(ByteView payload, bool binary);
    void receivePacket(ByteView payload);
    void receiveRelease(ByteView payload);
    // The highest sequence that has been applied in order.
    std::uint64_t acknowledged() const { return window_.acknowledged(); }

    // Gives the announcement to send back when the client has left the Caps Lock preference to us.
    std::optional<wire::SessionMenuState> adoptKeyboardSettings(const wire::SessionMenuState& report);

    // How long messages have now been waiting for a lost one.
    Seconds currentGap() const;
    void addMetrics(diagnostics::MetricNumbers& numbers) const;

private:
    void receiveSessionInput(input::InputMessage message);
    void apply(const wire::RemoteInput& event);
    void applyCapsLockPreference(bool switchesLanguage);

    SessionServices& services_;

    const bool ordered_;
    input::InputReceiveWindow window_;
    std::optional<Uptime> gapSince_;
    Seconds maximumGap_{};
    std::int64_t receivedMessages_ = 0;

    const std::string capsPreferenceKey_;
    input::CapsLockInputPolicy capsLockPolicy_;
    bool capsPreferenceReceived_ = false;
    bool legacyCapsLanguageEvents_ = true;
};

}  // namespace wendrel::host

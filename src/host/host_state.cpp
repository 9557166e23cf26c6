/*
 * Derived answers worked out afresh from the published values on each call, so nothing here needs
 * updating when a value changes.
 */
#include "host/host_state.h"

namespace wendrel::host {

std::optional<admission::TrustedDevice> HostState::activeDevice() const {
    for (const admission::TrustedDevice& device : registeredDevices()) {
        // With no active client the optional is empty and matches no id.
        if (device.id == activeClientID()) return device;
    }
    return std::nullopt;
}

bool HostState::canChangeScreenPrivacy() const {
    return !busy() && !restoringDisplay() && !captureStarting() && !disconnectingSession() && !privacyScreenChanging();
}

std::string HostState::clientLanguage() const {
    return sessionLanguage().value_or(wire::LanguagePreferences::shared().resolvedLanguage());
}

}  // namespace wendrel::host

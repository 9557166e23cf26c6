// What the interface can see of the host. Main queue only. Texts keep the language that they were made in.
#pragma once

#include "admission/trusted_device.h"
#include "base/signal.h"
#include "direct/direct_connection_check.h"
#include "drive/share_info.h"
#include "platform/displays.h"
#include "wire/session_menu.h"
#include "wire/specifications.h"
#include "wire/video_statistics.h"

namespace wendrel::host {

struct DisplayChoice {
    platform::DisplayID id = 0;
    std::string name;

    bool operator==(const DisplayChoice&) const = default;
};

struct HostState {
    using Message = std::optional<std::string>;

    // Sent after any value below has changed.
    Signal<> changed;

    // The listener
    Published<std::string> status{changed};
    Published<bool> running{changed};
    Published<bool> busy{changed};
    Published<std::vector<wire::ConnectionAddress>> addresses{changed};
    Published<wire::MacSpecifications> systemSummary{changed};

    // Devices. The code is empty while no registration is open.
    Published<std::string> code{changed};
    Published<std::string> registrationPassword{changed};
    Published<std::optional<Date>> registrationExpiresAt{changed};
    Published<std::vector<admission::TrustedDevice>> registeredDevices{changed};

    // Direct connections
    Published<bool> directConnectionsEnabled{changed};
    Published<bool> directRegistrationReady{changed};
    Published<direct::DirectConnectionCheck::Report> directCheckReport{changed};

    // Permissions and general settings
    Published<bool> screenAllowed{changed};
    Published<bool> inputAllowed{changed};
    Published<bool> showSetup{changed};
    Published<bool> launchAtLogin{changed};
    Published<bool> launchHidden{changed};
    Published<Message> settingsError{changed};

    // Displays
    Published<std::vector<DisplayChoice>> displays{changed};
    Published<platform::DisplayID> selectedDisplay{changed};
    Published<bool> virtualActive{changed};
    Published<bool> automaticVirtual{changed};
    Published<bool> mirrorHardware{changed};
    Published<bool> captureWindowShadows{changed};
    Published<bool> restoringDisplay{changed};
    Published<std::optional<Bytes>> wallpaperImage{changed};  // JPEG
    Published<Message> wallpaperNote{changed};

    // Stored with the settings, but the client's hello decides these for each session.
    Published<int> maxWidth{changed};
    Published<int> fps{changed};
    Published<wire::VideoPreference> videoPreference{changed, wire::VideoPreference::av1};

    // The privacy screen
    Published<bool> hidePhysicalDisplays{changed};
    Published<bool> privacyScreenChanging{changed};
    Published<Message> privacyScreenError{changed};

    // Sound
    Published<bool> exclusiveAudio{changed};
    Published<bool> audioRouteInstalled{changed};
    Published<bool> audioRouteActive{changed};
    Published<Message> audioRouteError{changed};
    Published<bool> microphoneInstalled{changed};
    Published<bool> microphoneDemanded{changed};

    // The session. It is "starting" until the client has confirmed its media path.
    Published<bool> connected{changed};
    Published<bool> captureStarting{changed};
    Published<bool> disconnectingSession{changed};
    Published<std::optional<Uuid>> activeClientID{changed};
    Published<std::optional<std::string>> sessionLanguage{changed};
    Published<std::optional<wire::VideoStatistics>> videoStatistics{changed};
    Published<Message> networkWarning{changed};

    // Settings that live on the client, as it last reported them, and the change that it has yet to confirm.
    Published<std::optional<wire::SessionMenuState>> remoteControls{changed};
    Published<std::optional<bool>> remoteMenuVisible{changed};
    Published<std::optional<bool>> remoteAudioEnabled{changed};
    Published<bool> remoteCapsLockSwitchLanguage{changed};
    Published<std::optional<Uuid>> controlRequestID{changed};
    Published<std::optional<Uuid>> audioRequestID{changed};
    Published<Message> sessionControlError{changed};

    // The shared drive
    Published<std::optional<drive::USBShareInfo>> sharedUSB{changed};
    Published<std::optional<drive::USBTransferProgress>> sharedFileProgress{changed};
    Published<Message> usbError{changed};

    std::optional<admission::TrustedDevice> activeDevice() const;
    bool canChangeScreenPrivacy() const;
    // The language for texts about the session: the client's, or else the interface's.
    std::string clientLanguage() const;
};

}  // namespace wendrel::host

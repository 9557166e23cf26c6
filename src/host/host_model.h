// The front door of the host: the state that the interface shows, and the operations that it calls. The work is
// done by the objects behind it. Main queue only.
#pragma once

#include "account/account_session.h"
#include "admission/device_authority.h"
#include "base/task.h"
#include "host/host_state.h"
#include "platform/desktop.h"
#include "platform/user_defaults.h"

namespace wendrel::host {

class HostModel {
public:
    static constexpr Seconds maintenanceInterval = 3s;

    // On any port but the standard one this is a throw-away host: without a given registry its devices are kept
    // apart from the user's, and its media channels take whatever ports are free. Nothing listens until `activate`.
    HostModel(QueuePtr mainQueue, platform::Desktop desktop, std::uint16_t port = wire::WendrelPorts::control,
              std::optional<admission::DeviceAuthority> deviceAuthority = std::nullopt);
    ~HostModel();

    const HostState& state() const { return state_; }
    const QueuePtr& queue() const { return queue_; }
    const platform::Desktop& desktop() const { return desktop_; }
    platform::UserDefaults& defaults() { return defaults_; }
    // While running, the port that is bound.
    std::uint16_t port() const;

    // The life of the application
    void activate();
    void start();
    void stop();
    // False when the application cannot quit yet: the shared drive is in use, or the screen is not locked yet.
    Task<bool> prepareTermination();
    void shutdown();

    // Looking at the computer again
    void refresh();
    void refreshPermissions();
    void refreshWallpaper();

    // Permissions and setup
    void requestScreenPermission();
    void requestInputPermission();
    void openPrivacy(std::string_view pane);
    void completeSetup();

    // Settings. Each is stored at once.
    void setLogin(bool enabled);
    void setLaunchHidden(bool hidden);
    void setDirectConnectionsEnabled(bool enabled);
    void setExclusiveAudio(bool exclusive);
    void setAutomaticVirtual(bool automatic);
    void setMirrorHardware(bool mirror);
    void setCaptureWindowShadows(bool included);
    void setScreenPrivacy(bool hidden);

    void selectDisplay(platform::DisplayID display);
    void toggleVirtual();
    void installAudioDriver();

    // Devices
    void beginRegistration();
    void endRegistration();
    void revokeDevice(Uuid id);

    // The account and direct connections. `state().changed` is also sent when the account changes.
    account::AccountSession& account();
    bool needsAppleSignIn() const;
    // Whether this build has a connection service.
    bool directConfigured() const;
    void checkDirectConnection();
    // Takes the address that ends a sign-in in the browser. False when no sign-in is waiting for it.
    bool handleCallback(const std::string& url);

    // The session. A change of the client's settings shows in `remoteControls` once the client has confirmed it.
    void disconnectSession();
    void switchRemoteInputLanguage();
    void setRemoteAudioEnabled(bool enabled);
    void setRemotePointerLock(bool locked);
    void setRemoteHideCursor(bool hidden);
    void setRemoteStatistics(bool shown);
    void setRemoteKeyboard(bool shown);
    void setRemoteMicrophone(bool allowed);

    // The shared drive. A problem shows in `usbError`.
    void requestUSBShare();
    void stopUSBShare();
    void openSharedUSB();

private:
    struct Parts;

    void followAccount();
    void accountStateChanged();
    void requestChange(std::optional<bool> wire::SessionMenuState::*field, bool value);

    QueuePtr queue_;
    platform::Desktop desktop_;
    platform::UserDefaults defaults_;
    Handle language_;
    HostState state_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace wendrel::host

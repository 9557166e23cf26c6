// Sends the desktop's sound to the virtual output device for the length of a session, so that it plays on the client
// alone. The order is always: lease written, restore tool running, devices switched. Used on the main queue only.
#pragma once

#include "audio/audio_route_backend.h"
#include "audio/route_lease.h"
#include "platform/virtual_audio.h"

namespace wendrel::audio {

class SessionAudioRoute {
public:
    static constexpr std::string_view deviceUID = platform::virtualOutput::uid;
    static constexpr const char* leaseKey = "wendrel.audio.routeLease";
    static constexpr const char* toolName = "WendrelAudioRestore";

    SessionAudioRoute(platform::AudioSystem& system, platform::UserDefaults& defaults, RestoreTool tool);

    bool installed() const { return backend_.exists(deviceUID); }
    bool active() const { return backend_.current(DefaultDevice::output) == deviceUID; }

    // Throws an Error that can be shown. A second call switches again under the same lease.
    void begin();
    // True when nothing is left to restore. Otherwise the lease and the tool stay, to act once the host has ended.
    bool restore(bool allowFallback);
    // Devices can vanish for a moment when the displays change.
    bool previousDevicesAvailable() const;
    // For the start of the host: puts back what an earlier run left switched.
    void recoverAbandonedRoute();

private:
    std::string deviceToRestore(DefaultDevice role) const;
    void switchToVirtualDevice() const;

    AudioRouteBackend backend_;
    RouteLease lease_;
    RestoreTool tool_;
    bool ownsLease_ = false;
};

}  // namespace wendrel::audio

// The virtual audio devices as the host uses them. A failure here is shown, and never ends a session.
#pragma once

#include "audio/session_audio_route.h"
#include "audio/session_microphone.h"
#include "base/task.h"
#include "host/host_context.h"

namespace wendrel::host {

class AudioSetup {
public:
    // Puts back the devices that an earlier run left switched.
    explicit AudioSetup(const HostContext& context);

    // An application has started or stopped recording from the client's microphone.
    std::function<void(bool)> onMicrophoneDemand;

    void refreshAudioRoute();
    void installAudioDriver();

    // With exclusive audio on, sends the desktop's sound to the client alone.
    void beginRoute();
    // Rearranging the displays can bring new sound devices, which may have taken over.
    void reassertRoute();
    // Does not wait, and takes no substitute for a device that is missing just now.
    void restoreAudioRouteIfPossible();
    // Gives the devices that vanished with a display a moment to come back.
    Task<> restoreAudioRouteAfterDisplay();

    void updateMicrophone(bool allowed);
    void receiveMicrophone(ByteView packet);

private:
    void restoreAudioRoute();

    HostContext context_;
    audio::SessionAudioRoute route_;
    audio::SessionMicrophone microphone_;
    bool microphoneSessionEnabled_ = false;
};

}  // namespace wendrel::host

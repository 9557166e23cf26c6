// Makes the client's microphone the default input for as long as the client allows it. Sound is fed to the virtual
// microphone only while an application records from it; that demand is what the client is told. Used on the main
// queue only, where the callbacks run too.
#pragma once

#include "audio/audio_route_backend.h"
#include "audio/microphone_receive_worker.h"
#include "audio/route_lease.h"
#include "platform/virtual_audio.h"

namespace wendrel::audio {

class SessionMicrophone {
public:
    static constexpr std::string_view uid = platform::virtualMicrophone::uid;
    static constexpr const char* leaseKey = "wendrel.microphone.routeLease";
    static constexpr const char* toolName = "WendrelMicrophoneRestore";

    // Puts back what an earlier run left switched.
    SessionMicrophone(QueuePtr mainQueue, platform::AudioSystem& system, platform::UserDefaults& defaults,
                      RestoreTool tool, QueuePtr receiveQueue = makeThreadQueue("app.wendrel.microphone.receive"));

    bool installed() const { return backend_.exists(uid); }

    // Throws an Error that can be shown. Does nothing when started already.
    void start();
    // When the previous input cannot be put back, the lease and the tool stay, to act once the host has ended.
    void stop();
    // One audio packet from the client.
    void receive(ByteView packet);

    std::function<void(bool)> onDemand;
    std::function<void(std::string)> onError;

private:
    static constexpr Seconds pollInterval = 150ms;

    std::optional<std::string> inputToRestore() const;
    void restoreInput();
    platform::AudioStatus setSessionFlag(bool on);
    void poll();
    void setDemand(bool on);
    void activateReceiver();

    const QueuePtr mainQueue_;
    platform::AudioSystem& system_;
    AudioRouteBackend backend_;
    RouteLease lease_;
    RestoreTool tool_;
    Timer timer_;  // There exactly while started.
    std::optional<std::string> previous_;
    bool lastDemand_ = false;
    Lifetime activation_;  // Renewed at each change of demand.
    MicrophoneReceiveWorker receiver_;
};

}  // namespace wendrel::audio

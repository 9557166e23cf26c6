// The one switch between what capture produces and the transports of a session. Nothing passes until the client has
// chosen. Any thread may call it; its lock is taken before those of the transports, never after.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "transport/video_frame.h"

namespace wendrel::wire {
class WireConnection;
}

namespace wendrel::transport {

class HostVideoDatagram;
class WendrelVideoHost;

class MediaRouter {
public:
    // Either may be null.
    MediaRouter(std::shared_ptr<WendrelVideoHost> udp, std::shared_ptr<HostVideoDatagram> audioUDP);

    // The client's media connection, which carries audio when datagrams cannot. It is never closed from here.
    void attach(std::shared_ptr<wire::WireConnection> connection);
    // Takes "udp", once a media connection is attached and the client has reached the video channel. The path of
    // audio is settled here, and stays until the next selection.
    bool select(std::string_view transport, bool audioDatagram);
    void setAudioEnabled(bool enabled);
    // Stops both channels, and waits for their queues.
    void stop();

    // The sender's `onNeedsKeyframe` may run inside this, and must not call the router.
    bool send(VideoFrame frame);
    void audio(ByteView packet);
    bool canSubmitCapture();

    // "waiting" or "udp".
    std::string transport() const;
    const std::shared_ptr<WendrelVideoHost>& udp() const { return udp_; }
    std::int64_t videoPacketBytes() const;
    std::size_t queuedVideoBytes() const;
    int queuedVideoFrames() const;

private:
    bool selected() const;

    const std::shared_ptr<WendrelVideoHost> udp_;
    const std::shared_ptr<HostVideoDatagram> audioUDP_;

    mutable std::mutex mutex_;
    std::shared_ptr<wire::WireConnection> wire_;
    bool selected_ = false;  // only with a sender
    bool audioEnabled_ = true;
    bool audioDatagram_ = false;
};

}  // namespace wendrel::transport

#include "transport/media_router.h"

#include "transport/host_video_datagram.h"
#include "transport/wendrel_video_host.h"
#include "wire/wire_connection.h"

namespace wendrel::transport {
namespace {

constexpr const char* udpTransport = "udp";

}  // namespace

MediaRouter::MediaRouter(std::shared_ptr<WendrelVideoHost> udp, std::shared_ptr<HostVideoDatagram> audioUDP)
    : udp_(std::move(udp)), audioUDP_(std::move(audioUDP)) {}

// Swapped, here and in `stop`, so that the previous connection is not destroyed under the lock.
void MediaRouter::attach(std::shared_ptr<wire::WireConnection> connection) {
    const std::lock_guard lock(mutex_);
    wire_.swap(connection);
}

bool MediaRouter::select(std::string_view transport, bool audioDatagram) {
    const std::lock_guard lock(mutex_);
    if (!wire_ || transport != udpTransport || !udp_ || !udp_->isReady()) return false;
    selected_ = true;
    audioDatagram_ = audioDatagram && audioUDP_ && audioUDP_->isReady();
    return true;
}

void MediaRouter::setAudioEnabled(bool enabled) {
    const std::lock_guard lock(mutex_);
    audioEnabled_ = enabled;
}

void MediaRouter::stop() {
    std::shared_ptr<wire::WireConnection> previous;
    {
        const std::lock_guard lock(mutex_);
        selected_ = false;
        wire_.swap(previous);
    }
    if (udp_) udp_->stop();
    if (audioUDP_) audioUDP_->stop();
}

bool MediaRouter::send(VideoFrame frame) {
    const std::lock_guard lock(mutex_);
    return selected_ && udp_->send(std::move(frame));
}

void MediaRouter::audio(ByteView packet) {
    const std::lock_guard lock(mutex_);
    if (!selected_ || !audioEnabled_) return;
    if (audioDatagram_) {
        audioUDP_->sendAudio(packet);
    } else if (wire_) {
        wire_->send(wire::PacketKind::systemAudio, packet, /*droppable=*/true);
    }
}

// Before the client has chosen, nothing holds capture back.
bool MediaRouter::canSubmitCapture() {
    return !selected() || udp_->canSubmitCapture();
}

bool MediaRouter::selected() const {
    const std::lock_guard lock(mutex_);
    return selected_;
}

std::string MediaRouter::transport() const {
    return selected() ? udpTransport : "waiting";
}

std::int64_t MediaRouter::videoPacketBytes() const {
    return udp_ ? udp_->videoPacketBytes() : 0;
}

std::size_t MediaRouter::queuedVideoBytes() const {
    return udp_ ? udp_->queuedVideoBytes() : 0;
}

int MediaRouter::queuedVideoFrames() const {
    return udp_ ? udp_->queuedVideoFrames() : 0;
}

}  // namespace wendrel::transport

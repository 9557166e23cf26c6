// The picture and sound of one session: the capture, the video sender, the datagram channels and the router
// between them. Frames go from one to the next on their own threads, and never touch the main queue.
#pragma once

#include "capture/screen_capture.h"
#include "diagnostics/pulse_buffer.h"
#include "host/host_context.h"
#include "transport/host_video_datagram.h"
#include "transport/media_router.h"
#include "transport/wendrel_video_host.h"
#include "wire/wire_connection.h"

namespace wendrel::host {

class SessionMedia {
public:
    // All are called on the main queue, and none once this object is gone.
    struct Reports {
        std::function<void(wire::VideoStatistics)> statistics;
        std::function<void(const std::string&)> captureError;
        std::function<void()> senderFailure;
        std::function<void(const Bytes&)> input;
        std::function<void(const Bytes&)> microphone;
    };

    // Opens the ports. Throws when the video channel cannot be opened; any other is left out of the offer, and
    // announced in `networkWarning`.
    SessionMedia(const HostContext& context, const wire::ClientHello& hello, bool fixedPorts,
                 std::shared_ptr<diagnostics::StreamPulseBuffer> pulses, Reports reports);
    // The ports are free when this returns.
    ~SessionMedia();

    const wire::MediaOffer& offer() const { return offer_; }
    int frameRate() const { return request_.fps; }
    transport::MediaRouter& router() { return *router_; }
    transport::WendrelVideoHost& sender() { return *sender_; }
    capture::ScreenCapture& capture() { return *capture_; }

    // Video stays off until `capture().resumeVideo()`. Formats are announced on the connection.
    Promise<wire::SessionInfo> startCapture(const std::shared_ptr<wire::WireConnection>& connection);
    void acknowledgeInput(std::uint64_t sequence);

private:
    using Channel = std::shared_ptr<transport::HostVideoDatagram>;
    struct ChannelKind;

    void openSender();
    void openChannels(const wire::ClientHello& hello);
    Channel openChannel(const ChannelKind& kind);
    void announce(const wire::Translations& notice);

    template <class Report>
    auto onMainQueue(Report report) const {
        return postingTo(context_.queue, lifetime_.guard(std::move(report)));
    }

    HostContext context_;
    const bool fixedPorts_;
    const std::shared_ptr<diagnostics::StreamPulseBuffer> pulses_;
    const Reports reports_;
    const capture::CaptureRequest request_;
    wire::MediaOffer offer_;

    std::shared_ptr<capture::ScreenCapture> capture_;
    std::shared_ptr<transport::WendrelVideoHost> sender_;
    Channel audioUDP_, microphoneUDP_, inputUDP_;
    std::shared_ptr<transport::MediaRouter> router_;
    Lifetime lifetime_;
};

}  // namespace wendrel::host

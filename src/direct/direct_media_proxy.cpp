#include "direct/direct_media_proxy.h"

#include <bit>

#include "direct/direct_ice.h"
#include "direct/direct_trace.h"

namespace wendrel::direct {
namespace {

// Only the 1st, 2nd, 4th, 8th… failure is traced, so that a broken path cannot flood the output.
bool countAndTell(std::uint64_t& failures) {
    return std::has_single_bit(++failures);
}

}  // namespace

DirectMediaProxy::DirectMediaProxy(DirectICE& ice, std::uint8_t channel, std::uint16_t port)
    : ice_(ice), channel_(channel), socket_(0, AF_INET, ice.queue(), true) {
    DirectTrace::note("media proxy channel={} receiveBuffer={} sendBuffer={}", channel_,
                      socket_.actualReceiveBufferBytes(), socket_.actualSendBufferBytes());
    socket_.connect({SocketAddress::loopback(port)});
    socket_.onReceive = [this](ByteView datagram, const transport::VideoSocketPeer&) { forward(datagram); };
    socket_.start();
}

void DirectMediaProxy::forward(ByteView datagram) {
    if (!ice_.sendMedia(channel_, datagram) && countAndTell(failedDirectSends_)) {
        DirectTrace::note("media ICE send failure channel={} count={}", channel_, failedDirectSends_);
    }
}

void DirectMediaProxy::receive(ByteView datagram) {
    using Result = transport::NativeVideoSocket::SendResult;
    const Result result = socket_.sendConnectedResult(datagram);
    if (result.outcome == Result::Outcome::failed && countAndTell(failedLocalSends_)) {
        DirectTrace::note("media local send failure channel={} count={} code={}", channel_, failedLocalSends_,
                          result.error);
    }
}

}  // namespace wendrel::direct

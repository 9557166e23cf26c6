// Lets one media channel run unchanged over a direct link: the channel sees a client at 127.0.0.1. Its datagrams are
// sealed from end to end already, and pass as they are. Used on the link's queue only.
#pragma once

#include "transport/native_video_socket.h"

namespace wendrel::direct {

class DirectICE;

class DirectMediaProxy {
public:
    // `port` is the channel's own. Throws a POSIX Error.
    DirectMediaProxy(DirectICE& ice, std::uint8_t channel, std::uint16_t port);

    // From the link to the channel.
    void receive(ByteView datagram);

private:
    void forward(ByteView datagram);

    DirectICE& ice_;
    const std::uint8_t channel_;
    std::uint64_t failedLocalSends_ = 0;
    std::uint64_t failedDirectSends_ = 0;
    transport::NativeVideoSocket socket_;
};

}  // namespace wendrel::direct

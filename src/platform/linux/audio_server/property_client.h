// The asking end of the audio server's socket, for any thread. A server that hangs holds up one request; the
// following ones fail at once until it has answered that one.
#pragma once

#include <mutex>

#include "base/clock.h"
#include "platform/linux/audio_server/property_messages.h"

namespace wendrel::platform {

class PropertyClient {
public:
    // The status is `notRunning` when the server cannot be reached.
    PropertyReply exchange(const PropertyRequest& request);

private:
    static constexpr Seconds patience = 2s;

    bool connect();
    bool send(ByteView message);
    std::optional<PropertyReply> receive(Seconds limit);

    std::mutex mutex_;
    FileDescriptor socket_;
    bool replyOwed_ = false;
    Bytes buffer_ = Bytes(maximumPropertyMessage);
};

}  // namespace wendrel::platform

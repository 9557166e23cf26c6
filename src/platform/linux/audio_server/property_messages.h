// What travels on the audio server's socket: one request in a packet, answered by one reply.
//
//   request  selector (4), length of the device UID (1), UID, and a value when the property is to be set
//   reply    status (4), and the value when one was read
//   value    its index in AudioValue (1), then a Boolean (1), a number (4), or the text, bytes or path
#pragma once

#include <optional>

#include <sys/un.h>

#include "base/files.h"
#include "platform/audio_value.h"

namespace wendrel::platform {

inline constexpr std::size_t maximumPropertyMessage = 32'768;

// Only this user can enter it.
Path audioServerFolder();
sockaddr_un audioServerAddress();

Bytes encodeValue(const AudioValue& value);
std::optional<AudioValue> decodeValue(ByteView bytes);

struct PropertyRequest {
    std::string uid;
    AudioSelector selector;
    std::optional<AudioValue> newValue;

    Bytes encode() const;
    static std::optional<PropertyRequest> decode(ByteView bytes);
};

struct PropertyReply {
    AudioStatus status;
    std::optional<AudioValue> value;

    Bytes encode() const;
    static std::optional<PropertyReply> decode(ByteView bytes);
};

}  // namespace wendrel::platform

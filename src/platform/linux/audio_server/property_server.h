// The answering end of the audio server's socket. It has a thread of its own, so that pushed samples never wait
// for the sound server.
#pragma once

#include <functional>
#include <map>

#include "base/queue.h"
#include "platform/linux/audio_server/property_messages.h"

namespace wendrel::platform {

class PropertyServer {
public:
    // Replaces whatever socket is there: the caller knows that it is the only server.
    explicit PropertyServer(std::function<PropertyReply(const PropertyRequest&)> answer);
    ~PropertyServer();

private:
    struct Client {
        FileDescriptor socket;
        Watch watch;
    };

    void accept();
    void serve(int socket);

    std::function<PropertyReply(const PropertyRequest&)> answer_;
    const sockaddr_un address_ = audioServerAddress();
    QueuePtr queue_ = makeThreadQueue("app.wendrel.properties");
    FileDescriptor listener_;
    Watch accepting_;
    std::map<int, Client> clients_;
    Bytes buffer_ = Bytes(maximumPropertyMessage);
};

}  // namespace wendrel::platform

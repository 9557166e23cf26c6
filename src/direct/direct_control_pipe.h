// Joins one reliable stream of a direct link to one TCP connection on this computer. Each side is read only as fast
// as the other takes it, so a pipe holds at most one chunk in each direction. Used on the link's queue only.
#pragma once

#include <functional>

#include "base/bytes.h"
#include "base/queue.h"
#include "base/socket.h"
#include "direct/reliable/native_direct.h"

namespace wendrel::direct {

class DirectControlPipe {
public:
    static constexpr Seconds tickInterval = 10ms;
    // The only stream that is paced.
    static constexpr std::uint8_t fileStream = 2;
    static constexpr std::int64_t initialFileRate = 131'072;

    // Throws UrlError.
    DirectControlPipe(std::uint8_t stream, QueuePtr queue);
    DirectControlPipe(const DirectControlPipe&) = delete;
    DirectControlPipe& operator=(const DirectControlPipe&) = delete;

    // A callback may stop the pipe, except `onOutput`; none may destroy it.
    std::function<bool(ByteView datagram)> onOutput;
    // The stream cannot go on. What follows from that is the owner's decision.
    std::function<void()> onFailure;
    // The address by which the listener will know the connection, before the connection can reach it. Only
    // `connect` tells it.
    std::function<void(const SocketAddress&)> onTCPPeer;

    // To that port of 127.0.0.1.
    void connect(std::uint16_t port);
    // Takes a non-blocking socket that is connected or connecting. Only the first one counts.
    void attach(FileDescriptor socket);

    void input(ByteView datagram);
    // Every `tickInterval`.
    void tick(Uptime now);
    void setFileTransferRate(std::int64_t bytesPerSecond);
    void stop();

private:
    static constexpr std::size_t chunkSize = 65'536;

    bool stopped() const { return !engine_; }
    bool engineHasRoom() const;
    std::size_t readSize() const;

    void connected();
    void read();
    void submitPending();
    void drain();
    // False when the stream has failed.
    bool gatherChunk();
    void fail(std::string_view state);

    const std::uint8_t stream_;
    const QueuePtr queue_;
    ControlHandle engine_;
    FileDescriptor socket_;
    bool tcpReady_ = false;
    Watch readable_, writable_;

    Bytes scratch_ = Bytes(chunkSize);
    // Read from TCP and not yet taken by the engine; taken from the engine and not yet written to TCP.
    Bytes pending_, unwritten_;

    std::int64_t fileRate_ = initialFileRate;
    Uptime fileNextWrite_ = never;
};

}  // namespace wendrel::direct

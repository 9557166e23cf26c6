// The loopback listener and the requests of one share. Destroying it ends them all, so nothing of one share can
// act on the next. Main queue only.
#pragma once

#include "drive/webdav/request_handler.h"

namespace wendrel::drive {

class ShareServer {
public:
    static constexpr std::size_t maximumConnections = 32;
    // A peer that sends no whole head by then is closed, or idle connections could take every slot.
    static constexpr Seconds headDeadline = 5s;
    // How long and how much of the rest of a request is read after the reply, before the connection closes.
    static constexpr Seconds drainLimit = 2s;
    static constexpr std::int64_t drainLimitBytes = 16 << 20;
    static constexpr Seconds resetCheckInterval = 1s;

    // Throws an Error when it cannot listen.
    ShareServer(const QueuePtr& queue, USBFileRPC& rpc, const USBShareInfo& info,
                std::shared_ptr<platform::FileProgressDisplay> display, TransferReports::Observer onProgress);
    ~ShareServer();

    // It takes no more connections.
    std::function<void()> onListenerFailure;

    ServedShare& share() { return share_; }
    std::uint16_t port() const;

private:
    struct Connection {
        enum class Stage { awaitingHead, requesting, answered };

        explicit Connection(const QueuePtr& queue) : request(queue) {}

        TaskScope request;
        Stage stage = Stage::awaitingHead;
    };

    void accept();
    // Closes a connection that holds no request in progress, if there is one.
    bool makeRoom();
    Task<> serve(std::uint64_t id, FileDescriptor connection);
    void advance(std::uint64_t id, Connection::Stage stage);

    ServedShare share_;
    FileDescriptor listener_;
    Watch accepting_;
    Lifetime lifetime_;
    // In the order of their arrival. Erasing one ends its request and closes it.
    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t arrivals_ = 0;
};

}  // namespace wendrel::drive

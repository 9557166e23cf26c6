// The host's end of the file RPC: one request in, its response or an error out. It stays while files connections
// come and go. Used on its queue only, and outlives the tasks that wait in it.
#pragma once

#include "drive/file_messages.h"
#include "drive/transfer_governor.h"

namespace wendrel::drive {

class USBFileRPC {
public:
    static constexpr Seconds standardTimeout = 45s;
    static constexpr std::size_t maximumPending = 32;

    explicit USBFileRPC(QueuePtr queue, Seconds timeout = standardTimeout)
        : queue_(std::move(queue)), timeout_(timeout) {}

    // Hands a request to the files connection, and says whether it could.
    std::function<bool(const USBFileRequest&)> send;
    // The client accepts binary frames.
    bool binary = false;

    // The response, whatever its status. A request with data waits for the governor first.
    Task<USBFileResponse> request(USBFileRequest request);
    // One that nobody is waiting for is dropped.
    void receive(USBFileResponse response);
    // The connection has gone: fails all that waits, and forgets all that was agreed and counted.
    void cancel();

    USBFileTransferGovernor& governor() { return governor_; }
    const USBFileTransferGovernor& governor() const { return governor_; }
    std::size_t pendingCount() const { return pending_.size(); }
    // The file bytes that the client has confirmed or sent.
    std::int64_t writtenBytes() const { return writtenBytes_; }
    std::int64_t readBytes() const { return readBytes_; }

private:
    // Lives in the task that waits. Its address tells it from a later request with the same id.
    struct Pending {
        const USBFileRequest& request;
        Promise<USBFileResponse> answer;
    };

    void forget(const Pending& pending);

    QueuePtr queue_;
    Seconds timeout_;
    USBFileTransferGovernor governor_{queue_};
    std::map<Uuid, const Pending*> pending_;
    std::int64_t writtenBytes_ = 0;
    std::int64_t readBytes_ = 0;
};

}  // namespace wendrel::drive

// Turns one WebDAV request into file requests to the client. A failure is never answered as a success: it gets an
// error status, or no reply at all. Main queue only.
#pragma once

#include "drive/file_rpc.h"
#include "drive/webdav/http_reader.h"
#include "drive/webdav/lock_table.h"
#include "drive/webdav/share_paths.h"
#include "drive/webdav/transfers.h"

namespace wendrel::drive {

inline constexpr std::string_view driveUser = "wendrel";

// What the requests for one share have in common. It outlives them.
struct ServedShare {
    QueuePtr queue;
    USBFileRPC& rpc;
    const USBShareInfo info;
    TransferReports reports;
    const SharePaths paths{info};
    const std::string password = Uuid::random().text() + Uuid::random().text();
    std::optional<std::string> mountedPath;
    TransferSlots slots;
    LockTable locks;
    // For what has to go on when its request has ended.
    TaskScope background{queue};
};

class RequestHandler {
public:
    // `cancel` ends this request, and may be called from any thread.
    RequestHandler(ServedShare& share, HTTPReader& reader, std::function<void()> cancel)
        : share_(share), reader_(reader), cancel_(std::move(cancel)) {}

    // Throws an Error when it could not give a complete reply.
    Task<> handle(RequestHead head);

private:
    // An upload that is open on the client. It is aborted there unless it was committed.
    struct Upload {
        std::optional<Uuid> id;
        // The status to answer with when there is no `id`.
        int refusal = 0;
        Handle aborting;
    };
    // Ends as failed unless it was finished.
    struct Transfer {
        Uuid id;
        Handle failing;
    };

    // The status for an answer that was not the expected success. A client cannot make that a success of ours.
    static int refusalFor(const USBFileResponse& response);

    // request_handler.cpp
    bool isAuthorized() const;
    bool isLockedOut();
    Task<> dispatch();
    Task<> answer(int status);
    USBFileRequest makeRequest(FileOperation operation) const;
    Task<USBFileResponse> request(FileOperation operation);
    Task<> options();
    Task<> propfind();
    Task<> change(USBFileRequest request);
    Task<> move();
    Task<> lock();
    Task<int> createEmptyFile();
    Task<> unlock();

    // request_transfers.cpp
    Task<> get();
    Task<> download(std::uint64_t start, std::uint64_t end);
    Task<> deliver(Uuid transfer, USBFileResponse response, std::size_t expected);
    Task<> put();
    Task<Upload> beginUpload();
    // A write that the client refuses leaves its status in `refusal`, and fails.
    Task<> forward(Uuid transfer, Uuid upload, std::uint64_t offset, Bytes piece, std::optional<int>* refusal);
    Task<USBFileResponse> commit(Upload& upload);
    Transfer beginTransfer(bool uploading, std::optional<std::int64_t> total);

    ServedShare& share_;
    HTTPReader& reader_;
    std::function<void()> cancel_;
    RequestHead head_;
    SharePath path_;
};

}  // namespace wendrel::drive

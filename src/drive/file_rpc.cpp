/*
 * Matches responses to requests by their id. A request waits for the governor, enters `pending_`,
 * goes out through `send`, and then sleeps until `receive`, its timer or `cancel` settles its
 * promise. The map holds pointers into the waiting tasks, so an entry must be gone before its task
 * ends. Nothing is locked, because all of it runs on one queue.
 */
#include "drive/file_rpc.h"

namespace wendrel::drive {
namespace {

std::int64_t sizeOf(const std::optional<Bytes>& data) {
    return data ? std::ssize(*data) : 0;
}

}  // namespace

Task<USBFileResponse> USBFileRPC::request(USBFileRequest request) {
    const auto payloadBytes = static_cast<std::size_t>(sizeOf(request.data));
    co_await governor_.permit(payloadBytes);
    // Checked after the wait for the permit, since other requests may have come in meanwhile.
    // Nothing suspends between this check and the insertion.
    if (pending_.size() >= maximumPending || pending_.contains(request.id)) {
        throw DriveError(DriveError::Code::resourceUnavailable);
    }

    const Pending pending{request};
    pending_[request.id] = &pending;
    const Handle leaving([this, &pending] { forget(pending); });
    const Timer timeout = queue_->after(timeout_, [this, &pending] {
        forget(pending);
        pending.answer.reject(UrlError(UrlError::Code::timedOut));
    });
    if (!send || !send(request)) throw UrlError(UrlError::Code::notConnectedToInternet);
    co_return co_await pending.answer;
}

void USBFileRPC::receive(USBFileResponse response) {
    const auto found = pending_.extract(response.id);
    if (!found) return;
    const Pending& pending = *found.mapped();
    if (response.status == 200) {
        if (pending.request.operation == FileOperation::write) writtenBytes_ += sizeOf(pending.request.data);
        if (pending.request.operation == FileOperation::read) readBytes_ += sizeOf(response.data);
    }
    pending.answer.resolve(std::move(response));
}

void USBFileRPC::cancel() {
    send = nullptr;
    binary = false;
    writtenBytes_ = 0;
    readBytes_ = 0;
    governor_.reset();
    // The map is emptied first, so the loop walks a copy that `forget` cannot reach when the
    // rejected tasks end.
    for (const auto& [id, pending] : std::exchange(pending_, {})) {
        pending->answer.reject(UrlError(UrlError::Code::cancelled));
    }
}

void USBFileRPC::forget(const Pending& pending) {
    const auto found = pending_.find(pending.request.id);
    if (found != pending_.end() && found->second == &pending) pending_.erase(found);
}

}  // namespace wendrel::drive

// GET, HEAD and PUT. Both directions stream, so no more of a file is in memory than a few chunks.
#include <fmt/core.h>

#include "base/text.h"
#include "drive/read_pipeline.h"
#include "drive/webdav/request_handler.h"

namespace wendrel::drive {
namespace {

// Half-open, so the length is `end - start`. A partial range holds at least one byte; a whole file
// may be empty, with both bounds 0.
struct ByteRange {
    std::uint64_t start;
    std::uint64_t end;  // excluded
    bool partial;
};

// Nothing when it cannot be satisfied. Only one range, counted from the file's start, can be.
std::optional<ByteRange> requestedRange(std::string_view header, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    // A missing header or another unit gets the whole file with status 200, not an error.
    if (!header.starts_with(unit)) return ByteRange{0, size, false};
    const std::vector<std::string_view> bounds = split(header.substr(unit.size()), '-');
    if (bounds.size() != 2) return std::nullopt;
    const std::optional<std::uint64_t> first = parseUnsigned(bounds[0]), last = parseUnsigned(bounds[1]);
    // The header's last byte is included, so for 1000 bytes "bytes=200-499" ends at 500, while
    // "bytes=900-" and "bytes=900-5000" both end at 1000. Comparing before adding one keeps the
    // largest integer from wrapping to 0.
    const std::uint64_t end = last && *last < size ? *last + 1 : size;
    // Turns down "bytes=-500", which has no first byte, "bytes=500-200", and any range of an empty
    // file.
    if (!first || *first >= end) return std::nullopt;
    return ByteRange{*first, end, true};
}

// Bytes 200 up to 500 of 1000 give a length of 300 and "bytes 200-499/1000". A partial range is
// never empty, so `end - 1` cannot wrap.
Reply downloadHead(const ByteRange& range, std::uint64_t size) {
    Reply head{range.partial ? 206 : 200,
               {{"Content-Type", "application/octet-stream"},
                {"Content-Length", std::to_string(range.end - range.start)},
                {"Accept-Ranges", "bytes"}}};
    if (range.partial) head.headers["Content-Range"] = fmt::format("bytes {}-{}/{}", range.start, range.end - 1, size);
    return head;
}

// Goes on when the request has gone, which may even be before the client has said which upload it opened.
Task<> abortUpload(USBFileRPC* rpc, Promise<USBFileResponse> begun, USBFileRequest abort) {
    try {
        // Not from within the clean-up of a request, and not at all if the whole share is ending.
        co_await sleepFor(0s);
        const USBFileResponse opened = co_await begun;
        abort.uploadID = opened.uploadID;
        // An opening that was refused has no id, and so nothing to abort.
        if (abort.uploadID) co_await rpc->request(std::move(abort));
    } catch (const Error&) {
        // A client that cannot be told discards its uploads when the share ends.
    }
}

}  // namespace

Task<> RequestHandler::get() {
    const USBFileResponse stat = co_await request(FileOperation::stat);
    if (stat.status != 200) co_return co_await answer(refusalFor(stat));
    if (!stat.entries || stat.entries->empty() || stat.entries->front().directory) co_return co_await answer(405);
    if (stat.entries->front().size < 0) co_return co_await answer(409);

    // Only after the check for a negative size, since -1 would turn into an enormous unsigned
    // length.
    const auto size = static_cast<std::uint64_t>(stat.entries->front().size);
    const std::optional<ByteRange> range = requestedRange(head_.header("range"), size);
    if (!range) co_return co_await answer(416);
    const Reply head = downloadHead(*range, size);
    // Once the head is sent the status is settled, so a failure in the download can only throw and
    // cut the body short.
    co_await reader_.send(head);
    if (head_.method == "GET") co_await download(range->start, range->end);
}

Task<> RequestHandler::download(std::uint64_t start, std::uint64_t end) {
    const Transfer transfer = beginTransfer(false, static_cast<std::int64_t>(end - start));
    const USBFileReadPipeline::Request read = [this](std::uint64_t offset) {
        USBFileRequest request = makeRequest(FileOperation::read);
        request.offset = offset;
        return share_.rpc.request(std::move(request));
    };
    const USBFileReadPipeline::Deliver write = [&](USBFileResponse response, std::uint64_t offset) {
        // Reads ask for an offset but no length, so this works out how much of each answer belongs
        // to the range: a full chunk, or what is left at its end.
        return deliver(transfer.id, std::move(response), std::min<std::uint64_t>(USBFileRequest::chunk, end - offset));
    };
    const int window = share_.rpc.binary ? USBFileReadPipeline::widestWindow : 1;
    co_await USBFileReadPipeline::read(share_.queue, start, end, window, read, write);
    share_.reports.finishTransfer(transfer.id, true);
}

// Writes at the connection's current place, so the pieces must come in file order. A short answer
// fails, because the head has already promised the length; a longer one is cut to `expected`.
Task<> RequestHandler::deliver(Uuid transfer, USBFileResponse response, std::size_t expected) {
    if (response.status != 200 || !response.data || response.data->size() < expected) {
        throw DriveError(DriveError::Code::cannotDecodeContentData);
    }
    co_await reader_.write(ByteView(*response.data).first(expected));
    share_.reports.advance(transfer, expected);
}

// The upload is opened before the go-ahead is given, so a refusal can reach a waiting peer before
// it sends the body.
Task<> RequestHandler::put() {
    Upload upload = co_await beginUpload();
    if (!upload.id) co_return co_await answer(upload.refusal);
    const Transfer transfer = beginTransfer(true, parseInteger<std::int64_t>(head_.header("content-length")));
    const bool awaitsGoAhead = lowerAscii(head_.header("expect")) == "100-continue";
    if (awaitsGoAhead) co_await reader_.write(asBytes("HTTP/1.1 100 Continue\r\n\r\n"));

    std::uint64_t written = 0;
    std::optional<int> refusal;
    const HTTPReader::Consumer consume = [&](Bytes piece) {
        // Advances `written` but keeps its old value: pieces of 10 and 5 bytes go to offsets 0 and
        // 10.
        const std::uint64_t offset = std::exchange(written, written + piece.size());
        return forward(transfer.id, *upload.id, offset, std::move(piece), &refusal);
    };
    try {
        co_await reader_.body(head_, consume);
    } catch (const DriveError&) {
        // Only a client's refusal becomes a status; other failures pass on. The answer waits until
        // after the block, as a coroutine cannot await inside a handler.
        if (!refusal) throw;
    }
    // The rest of the body is read after the reply, or the connection would be reset under it.
    if (refusal) co_return co_await answer(*refusal);

    share_.reports.markFinishing(transfer.id);
    const USBFileResponse committed = co_await commit(upload);
    // `commit` has left the abort armed in this case, so leaving here also discards the upload.
    if (committed.status != 201) throw DriveError(DriveError::Code::cannotWriteToFile);
    co_await answer(201);
    share_.reports.finishTransfer(transfer.id, true);
}

Task<RequestHandler::Upload> RequestHandler::beginUpload() {
    const Promise<USBFileResponse> begun;
    share_.background.spawn(fulfil(begun, request(FileOperation::beginWrite)));
    Upload upload;
    // Set up before the wait, so a request that ends while the client is still opening the upload
    // leaves an abort behind. It holds copies of the promise and the message, and refers only to
    // the share, which outlives the request.
    upload.aborting = Handle([&share = share_, begun, abort = makeRequest(FileOperation::abort)] {
        share.background.spawn(abortUpload(&share.rpc, begun, abort));
    });
    const USBFileResponse response = co_await begun;
    if (response.status == 200) upload.id = response.uploadID;
    upload.refusal = refusalFor(response);
    co_return upload;
}

Task<> RequestHandler::forward(Uuid transfer, Uuid upload, std::uint64_t offset, Bytes piece,
                               std::optional<int>* refusal) {
    // Taken now, since `piece` is moved away before its size is reported.
    const std::size_t size = piece.size();
    USBFileRequest write = makeRequest(FileOperation::write);
    write.offset = offset;
    write.data = std::move(piece);
    write.uploadID = upload;
    const USBFileResponse response = co_await share_.rpc.request(std::move(write));
    if (response.status != 200) {
        *refusal = refusalFor(response);
        // Stops the reading of the body; `put` then finds the refusal set and answers with it.
        throw DriveError(DriveError::Code::cannotWriteToFile);
    }
    share_.reports.advance(transfer, size);
}

Task<USBFileResponse> RequestHandler::commit(Upload& upload) {
    USBFileRequest request = makeRequest(FileOperation::commit);
    request.uploadID = upload.id;
    USBFileResponse response = co_await share_.rpc.request(std::move(request));
    // Only a confirmed commit disarms the abort. After any other status, or an exception, the
    // handle still runs.
    if (response.status == 201) upload.aborting.detach();
    co_return response;
}

RequestHandler::Transfer RequestHandler::beginTransfer(bool uploading, std::optional<std::int64_t> total) {
    std::optional<std::string> location = share_.mountedPath;
    // A drive mounted at "/mnt/d" and the path a, b.txt give "/mnt/d/a/b.txt". Before it is
    // mounted there is no location, and the transfer goes only to the observer.
    if (location) {
        for (const std::string& name : path_) *location += "/" + name;
    }
    TransferReports& reports = share_.reports;
    const Uuid id = reports.beginTransfer({share_.paths.displayName(path_), uploading, total, location, cancel_});
    // Runs on every way out, but changes nothing after a reported success, because
    // `finishTransfer` ignores a transfer that has ended.
    return {id, Handle([&reports, id] { reports.finishTransfer(id, false); })};
}

}  // namespace wendrel::drive

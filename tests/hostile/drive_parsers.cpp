// The shared drive's two sides: the client's file frames, and the HTTP of whoever reaches the loopback server.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "base/files.h"
#include "base/text.h"
#include "drive/webdav/http_reader.h"
#include "drive/webdav/share_paths.h"
#include "hostile/parsers.h"
#include "support/waiting.h"

namespace wendrel::test {
namespace {

using namespace drive;

const USBShareInfo share{Uuid::parse("11111111-2222-4333-8444-555555555555").value(), "Shared é", true, true, 1};

// Whatever the client calls its folder, the drive's own addresses lead back into it.
void useOffer(const USBShareInfo& offer) {
    // The offer's name comes from a spoiled message, so href has to write it in a form that
    // pathComponents can undo: the single folder "a b" must come back as one component.
    const SharePaths paths(offer);
    EXPECT_EQ(paths.pathComponents(paths.href({"a b"}, false)), SharePath{"a b"});
}

// Gives four frames: the listing and the contents with the binary flag off, then both again with
// it on.
std::vector<Bytes> fileResponses() {
    const USBFileResponse listing{
        share.id, 200, {{{"folder", true, 0, referenceDate}, {"a.txt", false, 12, referenceDate + 7e8s}}}};
    const USBFileResponse contents{.id = share.id, .status = 200, .data = Bytes(24, 1), .uploadID = share.id};
    std::vector<Bytes> frames;
    for (const bool binary : {false, true}) {
        for (const USBFileResponse& response : {listing, contents})
            frames.push_back(USBFileWire::encodeMessage(response, binary));
    }
    return frames;
}

// Only Error counts as a refusal; another exception passes through to the test and fails it. A
// decoded frame that has entries goes on into a multistatus document, where a spoiled name could
// do harm.
bool readFileResponse(ByteView frame) {
    USBFileResponse response;
    if (!passes<Error>([&] { response = USBFileWire::response(frame, true); })) return false;
    if (response.entries && !response.entries->empty()) {
        // front() needs at least one entry, which is why an empty list stops at the condition
        // above.
        const std::string document =
            SharePaths(share).multistatus({"folder"}, response.entries->front(), *response.entries);
        EXPECT_TRUE(isValidUtf8(document) && document.find('\0') == document.npos);
    }
    return true;
}

std::vector<Bytes> httpRequests() {
    const std::string target = SharePaths(share).href({"a b", "c.txt"}, false);
    // The second request covers chunk syntax: size 5 with an extension for "hello", then size 10,
    // which is hexadecimal, for the 16 bytes from 0 to f, then the closing 0.
    return texts(
        {"PUT " + target + " HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
         "PUT " + target +
             " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n",
         "MOVE " + target + " HTTP/1.1\r\nDestination: http://127.0.0.1:8080" + target +
             "\r\nContent-Length: 0\r\n\r\n"});
}

Task<> discard(Bytes) {
    co_return;
}

// A target that leads to no valid path is skipped and the body is still read, so a request is
// refused only when something here throws Error.
Task<> takeRequest(FileDescriptor connection) {
    HTTPReader reader(std::move(connection));
    const RequestHead head = co_await reader.head();
    for (const std::string_view target : {std::string_view(head.target), head.header("destination")}) {
        const std::optional<SharePath> path = SharePaths(share).pathComponents(target);
        if (!path || !isValidPath(*path)) continue;
        for (const std::string& name : *path) EXPECT_TRUE(name != ".." && name.find('/') == name.npos) << name;
    }
    // Kept in the coroutine's frame, so that it outlives the suspensions while the body is read.
    const HTTPReader::Consumer consumer = discard;
    co_await reader.body(head, consumer);
}

struct RequestReader {
    // Each request gets a socket pair of its own. The sending end is a temporary that closes right
    // after send, so a body cut short meets the end of the stream instead of waiting for more.
    bool read(ByteView request) {
        int ends[2];
        checked(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), "socketpair");
        // As much as the socket holds, and then the end of the stream.
        checked(::send(FileDescriptor(ends[0]).get(), request.data(), request.size(), 0), "send");
        return passes<Error>([&] { await(*loop, takeRequest(FileDescriptor(ends[1]))); });
    }

    std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
};

}  // namespace

std::vector<Parser> driveParsers() {
    return {
        jsonParser<USBShareInfo>("shareOffer", encodeJson(share), useOffer),
        {"fileFrames", fileResponses(), stateless(readFileResponse)},
        {"http", httpRequests(), stateful<RequestReader>},
    };
}

}  // namespace wendrel::test

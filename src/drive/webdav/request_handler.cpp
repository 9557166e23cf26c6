/*
 * Serves one WebDAV request by turning it into file requests to the client and their responses
 * into HTTP replies. `handle` checks the password, then the path, and stores head and path in
 * members that the later steps read. `dispatch` applies locks and write permission before it picks
 * the method. Locks are kept on the host in `share_.locks`, while the files are reached through
 * `share_.rpc`. Failure statuses of the client are mostly passed on, and other unexpected ones
 * become 409.
 */
#include "drive/webdav/request_handler.h"

#include <fmt/core.h>

#include "base/crypto.h"

namespace wendrel::drive {
namespace {

constexpr int preconditionFailed = 412;
constexpr int locked = 423;

bool isFailure(int status) {
    return status >= 400 && status <= 599;
}

// A client whose volume ignores case finds the source itself under a name that differs from it only in case, and
// names the entry as the source. That is no name that the move would replace.
bool isSourceItself(const SharePath& source, const SharePath& destination, const USBFileResponse& found) {
    // The test for an empty source has to come first, as `end() - 1` needs an element. Moving
    // a/x.txt to a/X.txt passes: the sizes match, and so does all but the last name.
    const bool sameParent = !source.empty() && destination.size() == source.size() &&
                            std::equal(source.begin(), source.end() - 1, destination.begin());
    // In that example the client finds an entry for X.txt but calls it "x.txt", which is the
    // source's own name.
    return sameParent && found.entries && !found.entries->empty() && found.entries->front().name == source.back();
}

// The token goes out in angle brackets, the form in which `unlock` wants it back. A life of 60
// seconds is written as "Second-60".
Reply lockReply(int status, const std::string& token) {
    return {status,
            {{"Lock-Token", "<" + token + ">"}, {"Content-Type", "application/xml"}},
            fmt::format("<?xml version=\"1.0\"?><D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>"
                        "<D:locktype><D:write/></D:locktype><D:lockscope><D:exclusive/></D:lockscope>"
                        "<D:depth>0</D:depth><D:timeout>Second-{:.0f}</D:timeout>"
                        "<D:locktoken><D:href>{}</D:href></D:locktoken></D:activelock></D:lockdiscovery></D:prop>",
                        LockTable::life.count(), token)};
}

}  // namespace

// A 404 stays 404. A response that is no failure but still cannot be used, such as a 200 without
// entries, becomes 409.
int RequestHandler::refusalFor(const USBFileResponse& response) {
    return isFailure(response.status) ? response.status : 409;
}

Task<> RequestHandler::handle(RequestHead head) {
    head_ = std::move(head);
    if (!isAuthorized()) {
        const Reply challenge{401, {{"WWW-Authenticate", "Basic realm=\"Wendrel\""}}};
        // The challenge asks the peer to repeat the request with a name and password.
        co_return co_await reader_.send(challenge);
    }
    const std::optional<SharePath> path = share_.paths.pathComponents(head_.target);
    if (!path || !isValidPath(*path)) co_return co_await answer(403);
    path_ = *path;

    // Declared outside the condition, so that the slot is held until `dispatch` is done. Other
    // methods go ahead without one.
    Handle slot;
    if (head_.method == "GET" || head_.method == "PUT") slot = co_await share_.slots.acquireSlot();
    co_await dispatch();
}

bool RequestHandler::isAuthorized() const {
    // The encoded forms are compared, so the header has to match in full, the word "Basic" and its
    // capital included.
    const std::string expected = "Basic " + base64(asBytes(fmt::format("{}:{}", driveUser, share_.password)));
    return constantTimeEqual(asBytes(head_.header("authorization")), asBytes(expected));
}

// The path is open when it has no lock, or when the If header contains the lock's token anywhere.
// The rest of that header is not evaluated.
bool RequestHandler::isLockedOut() {
    const std::optional<std::string> token = share_.locks.token(path_, share_.queue->now());
    return token && head_.header("if").find(*token) == std::string_view::npos;
}

Task<> RequestHandler::dispatch() {
    const std::string& method = head_.method;
    const bool changesItem = method == "PUT" || method == "DELETE" || method == "MOVE";
    // Goes before the check for write permission, so a locked item in a read-only share answers
    // 423, not 403. LOCK is included, so a second lock on the path is refused unless the request
    // names the first one's token.
    if ((changesItem || method == "LOCK") && isLockedOut()) return answer(locked);
    // LOCK is not listed, because locking an existing item changes nothing on the client.
    // `createEmptyFile` makes this check itself.
    if ((changesItem || method == "MKCOL") && !share_.info.writable) return answer(403);

    if (method == "OPTIONS") return options();
    if (method == "PROPFIND") return propfind();
    if (method == "GET" || method == "HEAD") return get();
    if (method == "PUT") return put();
    if (method == "MKCOL") return change(makeRequest(FileOperation::mkdir));
    if (method == "DELETE") return change(makeRequest(FileOperation::remove));
    if (method == "MOVE") return move();
    if (method == "LOCK") return lock();
    if (method == "UNLOCK") return unlock();
    return answer(405);
}

Task<> RequestHandler::answer(int status) {
    return reader_.send({status});
}

USBFileRequest RequestHandler::makeRequest(FileOperation operation) const {
    return {.shareID = share_.info.id, .operation = operation, .path = path_};
}

Task<USBFileResponse> RequestHandler::request(FileOperation operation) {
    return share_.rpc.request(makeRequest(operation));
}

Task<> RequestHandler::options() {
    return reader_.send(
        {200, {{"DAV", "1, 2"}, {"Allow", "OPTIONS, PROPFIND, GET, HEAD, PUT, MKCOL, MOVE, DELETE, LOCK, UNLOCK"}}});
}

Task<> RequestHandler::propfind() {
    const std::string_view depth = head_.header("depth");
    // Only "0" and "infinity" are special. Any other depth, a missing one included, lists one
    // level.
    if (depth == "infinity") co_return co_await answer(403);
    const USBFileResponse stat = co_await request(FileOperation::stat);
    if (stat.status != 200 || !stat.entries || stat.entries->empty()) co_return co_await answer(refusalFor(stat));

    // Refers into `stat`, which therefore has to stay unchanged until the reply is built.
    const USBFileEntry& item = stat.entries->front();
    std::vector<USBFileEntry> children;
    if (item.directory && depth != "0") {
        USBFileResponse list = co_await request(FileOperation::list);
        if (list.status != 200) co_return co_await answer(refusalFor(list));
        // A successful list without entries counts as an empty folder.
        if (list.entries) children = std::move(*list.entries);
    }
    Reply reply{
        207, {{"Content-Type", "application/xml; charset=utf-8"}}, share_.paths.multistatus(path_, item, children)};
    co_await reader_.send(std::move(reply));
}

Task<> RequestHandler::change(USBFileRequest request) {
    const USBFileResponse response = co_await share_.rpc.request(std::move(request));
    // 201 and 204 pass as they are, 507 stays 507, and a 302 becomes 409.
    const int status = response.status / 100 == 2 ? response.status : refusalFor(response);
    co_await answer(status);
}

// A client may move onto a name that exists, so the host keeps it when told to.
Task<> RequestHandler::move() {
    USBFileRequest request = makeRequest(FileOperation::move);
    request.destination = share_.paths.pathComponents(head_.header("destination"));
    if (!request.destination) co_return co_await answer(400);
    if (!request.valid()) co_return co_await answer(403);
    // Only an explicit "F" asks for this. Without it the move goes out with no look at the
    // destination.
    if (head_.header("overwrite") == "F") {
        USBFileRequest stat = makeRequest(FileOperation::stat);
        stat.path = *request.destination;
        const USBFileResponse found = co_await share_.rpc.request(std::move(stat));
        // Nothing there, or only the source itself, leaves the name free. Another item gives 412,
        // and a stat that failed with 500 gives 500, since the host then cannot tell.
        const bool free =
            found.status == 404 || (found.status == 200 && isSourceItself(path_, *request.destination, found));
        if (!free) co_return co_await answer(found.status == 200 ? preconditionFailed : refusalFor(found));
    }
    co_await change(std::move(request));
}

// The lock stands from before the client is asked, so that nothing slips in meanwhile.
Task<> RequestHandler::lock() {
    // `dispatch` has let this request through, so a token found here was named in its If header.
    // The lock is then extended under the same token.
    const std::optional<std::string> refreshed = share_.locks.token(path_, share_.queue->now());
    const std::string token = refreshed.value_or("opaquelocktoken:" + Uuid::random().text());
    share_.locks.grant(path_, token, share_.queue->now());
    // Nobody could unlock a new lock whose token never went out.
    Handle dropping([this, &token] { share_.locks.release(path_, token); });
    // A refreshed lock was there before and its owner knows the token, so it stays even if this
    // request fails.
    if (refreshed) dropping.detach();

    int status = 200;
    const USBFileResponse stat = co_await request(FileOperation::stat);
    // Locking a name that does not exist creates an empty file. The status is then 201, or the
    // reason why it could not be made.
    if (stat.status == 404) status = co_await createEmptyFile();
    if (isFailure(status)) co_return co_await answer(status);
    const Reply reply = lockReply(status, token);
    co_await reader_.send(reply);
    // The token has gone out, so from here the lock ends only by UNLOCK or by lapsing.
    dropping.detach();
}

// Commits an upload right after beginning it, with no data in between. Returns 201 or the status
// to refuse with.
Task<int> RequestHandler::createEmptyFile() {
    if (!share_.info.writable) co_return 403;
    Upload upload = co_await beginUpload();
    if (!upload.id) co_return upload.refusal;
    const USBFileResponse committed = co_await commit(upload);
    co_return committed.status == 201 ? 201 : refusalFor(committed);
}

Task<> RequestHandler::unlock() {
    const std::optional<std::string> token = share_.locks.token(path_, share_.queue->now());
    // Needs the exact token in angle brackets. A lock that has lapsed counts as none and gives 409
    // as well.
    if (!token || head_.header("lock-token") != "<" + *token + ">") return answer(409);
    share_.locks.release(path_, *token);
    return answer(204);
}

}  // namespace wendrel::drive

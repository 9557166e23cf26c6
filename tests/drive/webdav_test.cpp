/*
 * Tests the WebDAV share server from both sides: raw HTTP goes in through sockets, and the file
 * requests that come out are carried out on a folder on disk. `tamper`, where set, sees a request
 * with its reply before delivery, and may change the reply or return false to withhold it.
 * Requests are recorded, so tests can count what reached the client. Time limits pass by advancing
 * the manual queue. `start` begins the share anew, which drops old connections and changes the
 * password.
 */
#include <cstring>

#include <fmt/format.h>

#include "base/crypto.h"
#include "drive/webdav/share_server.h"
#include "drive_rig.h"

namespace wendrel::drive {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Phase = USBTransferProgress::Phase;
using WebDAV = DriveRig;
using Op = FileOperation;

TEST_F(WebDAV, HostileRequestsNeverReachTheClient) {
    const std::string good = head("DELETE", "a");
    // `head` uses the password of the moment, so one flipped bit gives a well-formed request with
    // wrong credentials. The right one must be back before the table is built.
    password.back() ^= 1;
    const std::string wrongPassword = head("DELETE", "a");
    password = desktop->password;
    // `good.substr(8)` cuts off `DELETE /`, so the extra 0 spoils the share's id and leaves the
    // credentials right. The last two rows break the form of the request itself and get no reply
    // at all.
    const std::tuple<const char*, std::string, int> cases[] = {
        {"wrong password", wrongPassword, 401},
        {"no password", "OPTIONS / HTTP/1.1\r\n\r\n", 401},
        {"encoded parent", head("DELETE", "%2e%2e/a"), 403},
        {"encoded slashes", head("DELETE", "a%2F..%2Fb"), 403},
        {"NUL", head("DELETE", "a%00"), 403},
        {"bad escape", head("DELETE", "a%2"), 403},
        {"no UTF-8", head("DELETE", "%ff"), 403},
        {"another's upload", head("DELETE", ".wendrel-upload-1"), 403},
        {"name too long", head("DELETE", std::string(256, 'a')), 403},
        {"another share", "DELETE /0" + good.substr(8), 403},
        {"move out", head("MOVE", "a", "Destination: " + url.text() + "../b\r\n"), 403},
        {"move elsewhere", head("MOVE", "a", "Destination: /b\r\n"), 400},
        {"endless depth", head("PROPFIND", "", "DEPTH:  infinity\t\r\n"), 403},
        {"unknown method", head("COPY", "a"), 405},
        {"oversized head", head("DELETE", "a", "X: " + std::string(65'536, 'x') + "\r\n"), noReply},
        {"four words", head("DELETE", "a b"), noReply},
    };
    for (const auto& [why, request, expected] : cases) EXPECT_EQ(status(request), expected) << why;
    // Not even a stat may go out: these are all settled before the client is asked.
    EXPECT_THAT(requests, IsEmpty());
}

TEST_F(WebDAV, AReadOnlyShareRefusesEveryChangeEvenWithABodyUnread) {
    share.writable = false;
    start();
    // `LOCK` comes twice because a refused one must leave no lock behind; the second would
    // otherwise get 423.
    for (const char* method : {"MKCOL", "DELETE", "MOVE", "LOCK", "LOCK"}) {
        EXPECT_EQ(status(head(method, "a", "Destination: " + url.path + "b\r\n")), 403) << method;
    }
    EXPECT_EQ(status(put("a", std::string(8'000'000, 'x'))), 403);
    // All 8'000'000 bytes are taken although the answer is a refusal, so the peer can finish
    // sending and read it.
    EXPECT_EQ(unsentBytes, 0U);
    EXPECT_EQ(sent(Op::stat), std::ssize(requests));
}

TEST_F(WebDAV, ALyingClientIsNeverASuccess) {
    replaceFile(folder / "old", "intact");
    using Lie = void (*)(USBFileResponse&);
    const Lie bare = [](USBFileResponse& response) { response = {response.id, 200}; };
    const Lie created = [](USBFileResponse& response) { response.status = 201; };
    const Lie full = [](USBFileResponse& response) { response.status = 507; };
    const Lie nonsense = [](USBFileResponse& response) { response.status = -1; };
    // A 507 is passed on as it is. A success without its data, a success code that does not fit
    // the operation, and a number that is no status all become 409.
    const std::tuple<std::string, Op, Lie, int> cases[] = {
        {head("PROPFIND", "old"), Op::stat, bare, 409},    {head("GET", "old"), Op::stat, created, 409},
        {head("PROPFIND", ""), Op::list, full, 507},       {head("MKCOL", "old"), Op::mkdir, nonsense, 409},
        {put("old", "new"), Op::beginWrite, created, 409}, {put("old", "new"), Op::write, full, 507},
        {put("no/a", "new"), Op::beginWrite, bare, 409},   {head("LOCK", "no/a"), Op::beginWrite, bare, 409},
    };
    for (const auto& row : cases) {
        tamper = [&](const USBFileRequest& request, USBFileResponse& response) {
            if (request.operation == std::get<Op>(row)) std::get<Lie>(row)(response);
            return true;
        };
        EXPECT_EQ(status(std::get<std::string>(row)), std::get<int>(row)) << std::get<std::string>(row);
    }
    // Uploads that failed may be cleaned up after their reply, so this waits until `old` is the
    // one file left.
    EXPECT_TRUE(runUntil([&] { return files().size() == 1; }));
    EXPECT_EQ(readFile(folder / "old"), "intact");

    tamper = [](const USBFileRequest&, USBFileResponse& response) {
        // Five of the six bytes of "intact" arrive, and a read that falls short is not passed on
        // in part.
        if (response.data) response.data->pop_back();
        return true;
    };
    EXPECT_EQ(exchange(head("GET", "old")).body, "");
    EXPECT_EQ(progress.value().phase, Phase::failed);
}

TEST_F(WebDAV, AMoveReplacesAnExistingNameOnlyWhenAllowedTo) {
    // This client moves as rename(2) does, onto whatever is there.
    tamper = [&](const USBFileRequest& request, USBFileResponse& response) {
        // The served folder refuses an existing target with 409. Turning that into a replacing
        // rename leaves the server's own check as the one guard for `Overwrite: F`.
        if (request.operation == Op::move && response.status == 409) {
            rename(folder / request.path.at(0), folder / request.destination->at(0));
            response.status = 201;
        }
        return true;
    };
    test::ServedFolder caseless(folder.path(), share.id, test::NameCase::ignored);
    bool ignoringCase = false;
    // The init capture copies the old hook before the assignment; calling `rpc.send` inside would
    // enter this lambda again. The caseless branch records the request itself, as it goes round
    // the old hook.
    rpc.send = [&, exact = rpc.send](const USBFileRequest& request) {
        if (!ignoringCase) return exact(request);
        requests.push_back(request);
        USBFileResponse response = caseless.execute(request);
        if (tamper(request, response)) rpc.receive(response);
        return true;
    };
    const auto contents = [&] {
        // The set sorts by byte value, so the text does not depend on the order of the directory
        // walk, and `B` comes before `a`.
        std::set<std::string> found;
        for (const auto& item : std::filesystem::recursive_directory_iterator(folder.path())) {
            if (is_regular_file(item)) found.insert(relative(item, folder.path()).native() + "=" + *readFile(item));
        }
        return fmt::format("{} ", fmt::join(found, " "));
    };
    // The client's folder holds a, B and sub/a; the last column is what it holds after the move, when that changed.
    const struct {
        // Null leaves the header out, which counts as `T`.
        const char* overwrite;
        bool ignoresCase;
        const char* target;
        int expected;
        std::string after;
    } cases[] = {
        {"F", false, "B", 412},
        {"T", false, "B", 201, "B=moved sub/a=deep "},
        {nullptr, false, "B", 201, "B=moved sub/a=deep "},
        {"F", false, "new", 201, "B=kept new=moved sub/a=deep "},
        {"F", true, "A", 201, "A=moved B=kept sub/a=deep "},
        {"F", true, "b", 412},
        {"F", true, "sub/A", 412},
        {"F", false, "a", 201},
        {"F", true, "a", 201},
    };
    // On a caseless client `A` is the moved file itself, so `F` does not stop it, but `b` and
    // `sub/A` hit the other files `B` and `sub/a`. Those must end in 412 with no move sent. Moving
    // `a` onto itself succeeds and changes nothing.
    for (const auto& [overwrite, ignoresCase, target, expected, after] : cases) {
        const std::string why = fmt::format("{} to {}, Overwrite {}", ignoresCase ? "caseless" : "exact", target,
                                            overwrite ? overwrite : "absent");
        remove_all(folder / "sub");
        for (const auto& item : files()) std::filesystem::remove(folder / item);
        replaceFile(folder / "a", "moved");
        replaceFile(folder / "B", "kept");
        create_directory(folder / "sub");
        replaceFile(folder / "sub/a", "deep");
        const std::string before = contents();
        ignoringCase = ignoresCase;
        const auto moves = sent(Op::move);
        std::string headers = "Destination: " + url.text() + target + "\r\n";
        if (overwrite) headers += fmt::format("Overwrite: {}\r\n", overwrite);
        EXPECT_EQ(status(head("MOVE", "a", headers)), expected) << why;
        EXPECT_EQ(contents(), after.empty() ? before : after) << why;
        EXPECT_EQ(sent(Op::move), moves + (expected == 412 ? 0 : 1)) << why;
    }
}

TEST_F(WebDAV, EveryReplyCarriesTheStandardPhraseOfItsStatus) {
    replaceFile(folder / "a", "");
    replaceFile(folder / "b", "");
    ASSERT_EQ(status(head("LOCK", "b")), 200);
    const auto answering = [](Op operation, int status) {
        // Captured by value, as the parameters are gone by the time the lambda runs.
        return [=](const USBFileRequest& request, USBFileResponse& response) {
            if (request.operation == operation) response.status = status;
            return true;
        };
    };
    // An empty function clears the hook of the row before. `a` has no bytes, so a range from byte
    // 1 cannot be served.
    const std::tuple<std::string, decltype(tamper), std::string> cases[] = {
        {head("MOVE", "a", "Destination: " + url.path + "b\r\nOverwrite: F\r\n"), {}, "412 Precondition Failed"},
        {head("DELETE", "b"), {}, "423 Locked"},
        {put("c", "x"), answering(Op::write, 507), "507 Insufficient Storage"},
        {head("PROPFIND", "a"), answering(Op::stat, 429), "429 Too Many Requests"},
        {head("GET", "a", "Range: bytes=1-\r\n"), {}, "416 Range Not Satisfiable"},
        {head("COPY", "a"), {}, "405 Method Not Allowed"},
        {head("DELETE", "a"), answering(Op::remove, 200), "200 OK"},
    };
    for (const auto& [request, answer, line] : cases) {
        tamper = answer;
        EXPECT_THAT(exchange(request).head, testing::StartsWith("HTTP/1.1 " + line + "\r\n"));
    }
}

TEST_F(WebDAV, ListsOnlyRealNamesInWellFormedXml) {
    // The fraction is cut off, not rounded: the date ends in :20 and the entity tag in 1700000000.
    const Date modified(1'700'000'000.9s);
    tamper = [&](const USBFileRequest& request, USBFileResponse& response) {
        if (request.operation != Op::list) return true;
        // XML 1.0 cannot carry character 1, so the display name shows U+FFFD in its place while
        // the link keeps %01. A date too far off is held at the end of the year 9999.
        response.entries = {{"a&b <c>\x01", false, 1234, modified}, {"far", true, 7, Date(Seconds(1e300))}};
        // None of these is a single usable path part. They share the size 666, so one search shows
        // that all were left out. The length 3 below keeps the NUL, where a plain literal would
        // end at `a`.
        for (const char* name : {"", ".", "..", "a/b"}) response.entries->push_back({name, false, 666});
        response.entries->push_back({std::string("a\0b", 3), false, 666});
        return true;
    };
    const std::string document = exchange(head("PROPFIND", "")).body;
    EXPECT_THAT(document, HasSubstr("<D:response><D:href>" + url.path +
                                    "a&amp;b%20%3Cc%3E%01</D:href><D:propstat><D:prop>"
                                    "<D:displayname>a&amp;b &lt;c&gt;\uFFFD</D:displayname>"
                                    "<D:resourcetype></D:resourcetype><D:getcontentlength>1234</D:getcontentlength>"
                                    "<D:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</D:getlastmodified>"
                                    "<D:getetag>\"1234-1700000000\"</D:getetag>"));
    EXPECT_THAT(document, HasSubstr("<D:displayname>Wendrel · 문서 #1?<"));
    EXPECT_THAT(document, HasSubstr("far/</D:href>"));
    EXPECT_THAT(document, HasSubstr("31 Dec 9999"));
    EXPECT_THAT(document, Not(HasSubstr(">666<")));

    // The Korean word spelled in separate jamo must match its composed form. The query is ignored,
    // and depth 0 needs no listing, so the count stays at the one from before.
    url.path = "/" + share.id.text() + "/Wendrel%20·%20\u1106\u116E\u11AB\u1109\u1165%20%231%3F";
    EXPECT_EQ(status(head("PROPFIND", "?query", "Depth: 0\r\n")), 207) << "the drive's name, decomposed";
    EXPECT_EQ(sent(Op::list), 1);
}

TEST_F(WebDAV, ServesRangesExactlyWhateverTheOrderOfTheAnswers) {
    replaceFile(folder / "ten", "0123456789");
    const std::tuple<std::string, int, std::string> cases[] = {
        {"bytes=0-0", 206, "0"}, {"bytes=5-", 206, "56789"}, {"bytes=+8-999", 206, "89"},
        {"bytes=9-x", 206, "9"}, {"bytes=10-", 416, ""},     {"bytes=-5", 416, ""},
        {"bytes=5-3", 416, ""},  {"bytes=0-1,3-4", 416, ""}, {"items=0-1", 200, "0123456789"},
    };
    // Ten bytes have positions 0 to 9: an end of 999 is cut to 9, and a start of 10 is out of
    // range. An unknown unit is ignored and gives the whole file, while several ranges are
    // refused.
    for (const auto& [range, expected, body] : cases) {
        const Response response = exchange(head("GET", "ten", "Range: " + range + "\r\n"));
        EXPECT_EQ(std::pair(response.status, response.body), std::pair(expected, body)) << range;
    }

    const std::string content(asText(randomBytes(300'000)));
    replaceFile(folder / "big", content);
    rpc.binary = true;
    std::vector<USBFileResponse> held;
    // 250'000 bytes take eight reads of up to 32'768, so two groups of four. Replies are withheld
    // until a group is full; the test would stall if fewer than four reads were open at a time.
    tamper = [&](const USBFileRequest& request, USBFileResponse& response) {
        if (request.operation != Op::read) return true;
        held.push_back(response);
        // Four at a time, last first.
        if (held.size() == 4) {
            for (; !held.empty(); held.pop_back()) rpc.receive(held.back());
        }
        return false;
    };
    const Response response = exchange(head("GET", "big", "Range: bytes=1000-250999\r\n"));
    EXPECT_THAT(response.head, HasSubstr("Content-Range: bytes 1000-250999/300000\r\n"));
    EXPECT_TRUE(response.body == content.substr(1000, 250'000));
}

TEST_F(WebDAV, AnUploadThatBreaksOffLeavesNothingBehind) {
    replaceFile(folder / "old", "intact");
    const std::string chunked = head("PUT", "old", "Transfer-Encoding: Chunked\r\n");
    // In turn: a body cut short, no length at all, a length of 2^35 + 1, a chunk size that fills
    // 64 bits, data where a line end belongs, and a space after a chunk size.
    const std::string cases[] = {
        put("old", std::string(70'000, 'x')).substr(0, 50'000),
        head("PUT", "old"),
        head("PUT", "old", "Content-Length: 34359738369\r\n"),
        chunked + "1\r\nx\r\nffffffffffffffff\r\n",
        chunked + "1\r\nxyz0\r\n\r\n",
        chunked + "1 \r\nx\r\n0\r\n\r\n",
    };
    for (const std::string& request : cases) {
        const auto aborts = sent(Op::abort);
        const FileDescriptor socket = open(request);
        // `request` refers into the array, so this picks the first row. Just the end of input can
        // show that its body broke off; the others must fail with the connection still open.
        if (&request == cases) ::shutdown(socket.get(), SHUT_WR);
        EXPECT_EQ(finish(socket).status, noReply);
        EXPECT_TRUE(runUntil([&] { return sent(Op::abort) == aborts + 1; }));
        EXPECT_THAT(files(), ElementsAre("old"));
    }
    EXPECT_EQ(readFile(folder / "old"), "intact");
    EXPECT_EQ(progress.value().phase, Phase::failed);

    // Chunk sizes are hexadecimal and extensions are skipped: 3 and A make 13 bytes.
    EXPECT_EQ(status(chunked + "3;name=value\r\nnew\r\nA\r\n0123456789\r\n0\r\n\r\n"), 201) << "the slots are free";
    EXPECT_EQ(readFile(folder / "old"), "new0123456789");
    EXPECT_EQ(progress.value().total, 13);
    queue->advance(3s);
    EXPECT_EQ(progress, std::nullopt);
}

// Closing with the body unread would reset the connection, and the file system would take its drive for lost.
TEST_F(WebDAV, ARefusedUploadIsAnsweredAndTheRestOfItsBodyReadWithinBounds) {
    tamper = [](const USBFileRequest& request, USBFileResponse& response) {
        // With writes of 32'768 bytes, the fifth, at 131'072, is the first to fail.
        if (request.operation == Op::write && request.offset >= 100'000) response.status = 507;
        return true;
    };
    const Response refused = exchange(put("a", std::string(1 << 20, 'x')));
    EXPECT_EQ(refused.status, 507);
    EXPECT_THAT(refused.head, HasSubstr("Connection: close\r\n"));
    EXPECT_EQ(unsentBytes, 0U);
    EXPECT_TRUE(runUntil([&] { return sent(Op::abort) == 1 && files().empty(); }));
    EXPECT_EQ(progress.value().phase, Phase::failed);

    // A peer that stops sending is closed once the time is up.
    const FileDescriptor stalled = open(head("PUT", "b", "Content-Length: 1000000\r\n") + std::string(200'000, 'x'));
    // 200'000 bytes reach past the failing offset. Waiting for the abort makes sure that the write
    // was refused before the clock moves.
    ASSERT_TRUE(runUntil([&] { return sent(Op::abort) == 2; }));
    queue->advance(ShareServer::drainLimit);
    EXPECT_EQ(finish(stalled).status, 507);

    // One that goes on sending is cut off.
    const FileDescriptor endless = open(head("PUT", "c", "Content-Length: 9000000000\r\n"));
    constexpr std::int64_t socketBuffers = 64 << 20;
    const std::string piece(1 << 20, 'x');
    std::int64_t taken = 0;
    // The queue's own system calls change `errno`.
    int failure = 0;
    // `EAGAIN` means full buffers, to be tried again once `settle` has let the server read. Bytes
    // in the kernel's buffers count as taken though the server has not read them, hence the
    // allowance. Reaching the bound without another error fails the check below.
    while (taken < ShareServer::drainLimitBytes + socketBuffers && (failure == 0 || failure == EAGAIN)) {
        // Without `MSG_NOSIGNAL`, writing to the closed connection would raise SIGPIPE and end the
        // test program.
        const ssize_t count = ::send(endless.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
        failure = count < 0 ? errno : 0;
        taken += std::max<ssize_t>(count, 0);
        queue->settle();
    }
    EXPECT_TRUE(failure == EPIPE || failure == ECONNRESET) << taken << " " << std::strerror(failure);
    EXPECT_EQ(sent(Op::abort), 3);
}

// A slot would otherwise be held for as long as the peer likes.
TEST_F(WebDAV, AConnectionWithoutAHeadInTimeIsClosed) {
    std::vector<FileDescriptor> idle;
    idle.push_back(open("OPTIONS / HTTP/1.1\r\n"));
    while (idle.size() < ShareServer::maximumConnections) idle.push_back(open(""));
    queue->settle();
    queue->advance(ShareServer::headDeadline);
    EXPECT_EQ(finish(idle.front()).status, noReply);
    EXPECT_EQ(finish(idle.back()).status, noReply);
}

// Idle peers, or ones that have had their reply, would otherwise keep the file system out.
TEST_F(WebDAV, ANewcomerTakesTheSlotOfTheOldestConnectionThatHoldsNoRequest) {
    // An unanswered stat keeps a `PROPFIND` pending, which makes its connection one that holds a
    // request.
    tamper = [](const USBFileRequest& request, USBFileResponse&) { return request.operation != Op::stat; };
    const auto isOpen = [](const FileDescriptor& socket) {
        char byte = 0;
        const ssize_t count = ::recv(socket.get(), &byte, 1, MSG_PEEK);
        // Peeking takes nothing from the stream. `EAGAIN` means open and silent; a closed
        // connection gives 0, and one with a reply waiting gives 1.
        return count < 0 && errno == EAGAIN;
    };
    // Who holds the slots, in the order of arrival: idle, requesting or answered; and who gives way.
    const std::tuple<std::string, std::optional<std::size_t>> cases[] = {
        {std::string(32, 'i'), 0},        {std::string(31, 'r') + 'i', 31},     {"ai" + std::string(30, 'r'), 1},
        {std::string(31, 'r') + 'a', 31}, {std::string(32, 'r'), std::nullopt},
    };
    // An idle connection goes before an answered one that is older, as the row starting with `ai`
    // shows. With 32 requests pending nobody gives way, and the newcomer gets no reply.
    for (const auto& [held, closed] : cases) {
        start();
        const std::map<char, std::string> sent = {
            {'i', "OPTIONS / HTTP/1.1\r\n"},
            {'r', head("PROPFIND", "")},
            // Answered 401, and read on until the peer ends.
            {'a', "OPTIONS / HTTP/1.1\r\n\r\n"},
        };
        std::vector<FileDescriptor> sockets;
        for (const char stage : held) {
            sockets.push_back(open(sent.at(stage)));
            // Settling after each one makes the order of arrival that of the string.
            queue->settle();
        }
        EXPECT_EQ(status(head("OPTIONS", "")), closed ? 200 : noReply) << held;
        queue->settle();
        for (std::size_t index = 0; index < held.size(); ++index) {
            // Its reply has come, so it looks closed either way.
            if (held[index] == 'a') continue;
            // An empty `closed` differs from every index, so all must still be open then.
            EXPECT_EQ(isOpen(sockets[index]), index != closed) << held << " " << index;
        }
    }
}

TEST_F(WebDAV, ASilentClientHoldsTwoSlotsUntilItsTimeIsUp) {
    tamper = [](const USBFileRequest& request, USBFileResponse&) { return request.operation != Op::write; };
    const FileDescriptor first = open(put("a", "1")), second = open(put("b", "2"));
    ASSERT_TRUE(runUntil([&] { return sent(Op::write) == 2; }));
    const FileDescriptor third = open(put("c", ""));
    // Two uploads wait for answers and the third cannot begin, yet a listing gets through: the
    // limit of two is on uploads.
    EXPECT_EQ(status(head("PROPFIND", "")), 207);
    EXPECT_EQ(sent(Op::beginWrite), 2);

    queue->advance(USBFileRPC::standardTimeout);
    EXPECT_EQ(finish(first).status, noReply);
    EXPECT_EQ(finish(second).status, noReply);
    // An empty body needs no write, so the withheld answers do not stop this one once a slot is
    // free.
    EXPECT_EQ(finish(third).status, 201);
    EXPECT_TRUE(runUntil([&] { return files() == std::vector<std::string>{"c"}; }));
}

TEST_F(WebDAV, AnUploadThatOpensAfterItsRequestWasResetIsAborted) {
    std::optional<USBFileResponse> late;
    tamper = [&](const USBFileRequest&, USBFileResponse& response) {
        // False for the first request, as `late` was still empty, and true from then on. The
        // client has acted on that request, but the server does not know it yet.
        return std::exchange(late, response).has_value();
    };
    FileDescriptor socket = open(put("a", "1"));
    ASSERT_TRUE(runUntil([&] { return late.has_value(); }));
    // With a linger time of 0, closing sends a reset and not an orderly end.
    const linger reset{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    socket.reset();
    queue->advance(2s);
    // The answer comes for an upload whose peer is gone. The server must still abort it, or its
    // file would stay in the folder.
    rpc.receive(*late);
    EXPECT_TRUE(runUntil([&] { return files().empty(); }));
    EXPECT_EQ(sent(Op::write), 0);
}

// Whatever the host has taken from one side and not given to the other is in its memory, or in the socket's.
TEST_F(WebDAV, TakesNoMoreOfAFileThanTheOtherSideDoes) {
    constexpr std::int64_t socketBuffers = 32 << 20;
    replaceFile(folder / "huge", "");
    resize_file(folder / "huge", 8 * socketBuffers);
    rpc.binary = true;
    tamper = [](const USBFileRequest& request, USBFileResponse&) { return request.operation != Op::write; };
    const FileDescriptor download = open(head("GET", "huge"));
    const FileDescriptor upload = open(head("PUT", "up", "Content-Length: 9000000000\r\n"));
    const std::string piece(1 << 20, 'x');
    std::int64_t taken = 0;
    // Up to 100 MiB are offered, so taking less than 32 MiB shows that the server stopped reading.
    // The download's socket is not read at all.
    for (int round = 0; round < 100; ++round) {
        taken += std::max<ssize_t>(::send(upload.get(), piece.data(), piece.size(), MSG_NOSIGNAL), 0);
        queue->settle();
    }
    EXPECT_EQ(sent(Op::write), 1);
    EXPECT_LT(taken, socketBuffers);
    // Rules out a download that never began, which would pass the next check.
    EXPECT_GT(rpc.readBytes(), 0);
    EXPECT_LT(rpc.readBytes(), socketBuffers);
}

TEST_F(WebDAV, LocksGuardTheirPathUntilTheyLapseAndAFailedOneIsDropped) {
    const Response locked = exchange(head("LOCK", "a"));
    ASSERT_EQ(locked.status, 201);
    // The prefix of 17 characters, a UUID of 36 and the closing bracket make 54. Taking 52 from
    // position 1 drops both brackets, and the bare token is refused.
    const std::string token = locked.head.substr(locked.head.find("<opaquelocktoken:"), 54);
    for (const char* method : {"PUT", "DELETE", "MOVE", "LOCK"}) EXPECT_EQ(status(head(method, "a")), 423) << method;
    EXPECT_EQ(status(head("UNLOCK", "a", "Lock-Token: " + token.substr(1, 52) + "\r\n")), 409);
    // The refresh at 50 s starts the time over: the lock still holds at 100 s and has lapsed at
    // 111 s, 61 s after the refresh.
    queue->advance(50s);
    EXPECT_THAT(exchange(head("LOCK", "a", "If: (" + token + ")\r\n")).head, HasSubstr(token));
    queue->advance(50s);
    EXPECT_EQ(status(head("DELETE", "a")), 423);
    queue->advance(11s);
    EXPECT_EQ(status(head("DELETE", "a")), 204);

    // A folder appears under that name, so the commit fails.
    tamper = [&](const USBFileRequest& request, USBFileResponse&) {
        if (request.operation == Op::beginWrite) create_directory(folder / "a");
        return true;
    };
    // Locking a missing name creates an empty file through an upload. If the lock outlived the
    // failed commit, the delete that follows would get 423.
    EXPECT_EQ(status(head("LOCK", "a")), 409);
    EXPECT_EQ(status(head("DELETE", "a")), 204);
    EXPECT_TRUE(runUntil([&] { return files().empty(); }));
}

TEST_F(WebDAV, ShowsProgressInTheFileManagerWhichCanCancel) {
    EXPECT_EQ(status(put("a", std::string(40'000, 'x'))), 201);
    // The second write brings the count to the total, but 39'999 is shown first and the full count
    // is a step of its own.
    EXPECT_TRUE(runUntil([&] { return desktop->hasShown("/drive/a 32768/40000 39999/40000 40000/40000 gone"); }));

    const FileDescriptor socket = open(head("PUT", "b", "Content-Length: 5\r\n"));
    ASSERT_TRUE(runUntil([&] { return desktop->hasShown("/drive/b"); }));
    EXPECT_EQ(progress.value().name, "b");
    desktop->cancelTransfer();
    EXPECT_EQ(finish(socket).status, noReply);
    EXPECT_TRUE(runUntil([&] { return desktop->hasShown("cancelled gone") && files().size() == 1; }));
}

TEST_F(WebDAV, TakesThirtyTwoConnectionsAndEndsThemWithTheShare) {
    std::vector<FileDescriptor> idle;
    // This one has a complete head, so it keeps its slot although it is the oldest; the rest have
    // sent a single letter.
    idle.push_back(open(head("PUT", "a", "Content-Length: 5\r\n")));
    while (idle.size() < 32) idle.push_back(open("G"));
    EXPECT_EQ(status(head("OPTIONS", "")), 200);
    EXPECT_EQ(finish(idle[1]).status, noReply) << "the oldest that sent no head gave way";
    ASSERT_TRUE(progress);

    const std::string oldPassword = password;
    desktop->hasLocalNames = true;
    // Starting again cuts off the pending upload and clears its progress, and the old password no
    // longer opens the share.
    start();
    EXPECT_EQ(finish(idle.front()).status, noReply);
    EXPECT_EQ(progress, std::nullopt);
    EXPECT_EQ(url.host, "Wendrel.local");
    EXPECT_EQ(status(head("OPTIONS", "")), 200);
    password = oldPassword;
    EXPECT_EQ(status(head("OPTIONS", "")), 401);
}

TEST_F(WebDAV, ReportsAnEjectOnceAndUnmountsWhatWasMountedTooLate) {
    int ejects = 0;
    server.onEject = [&](const Uuid& id) { ejects += id == share.id; };
    desktop->onUnmount();
    desktop->onUnmount();
    ASSERT_TRUE(runUntil([&] { return desktop->unmounts == 1; }));
    queue->settle();
    EXPECT_EQ(ejects, 1);

    start();
    EXPECT_TRUE(test::await(*queue, server.unmountSafely()));
    desktop->onUnmount();
    queue->settle();
    EXPECT_EQ(ejects, 1) << "the host's own unmount, reported late";

    std::promise<void> proceed;
    // Holds up the mount until the promise is kept, so that `stop` comes first. `start` has to
    // return meanwhile, or `set_value` would not be reached. The future is shared so that the
    // lambda can be copied.
    desktop->beforeMount = [future = proceed.get_future().share()] { future.wait(); };
    statuses.clear();
    server.start(share);
    server.stop();
    proceed.set_value();
    // The third unmount undoes the mount that came through after `stop`, and no status is reported
    // for it.
    EXPECT_TRUE(runUntil([&] { return desktop->unmounts == 3; }));
    EXPECT_THAT(statuses, IsEmpty());

    desktop->beforeMount = [] { throw Error("Test", 1, "no room"); };
    server.start(share);
    ASSERT_TRUE(runUntil([&] { return !statuses.empty(); }));
    EXPECT_THAT(statuses.front().value(), testing::EndsWith("no room"));
}

}  // namespace
}  // namespace wendrel::drive

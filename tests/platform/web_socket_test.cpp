/*
 * Runs the Beast WebSocket client against a local TLS server whose behaviour depends on the
 * request path: it refuses, stays silent, echoes, or breaks a rule once the socket is open. Each
 * open() gets its own failure promise, and the tests run the event loop until that promise, a pong
 * or the server's close code arrives.
 */
#include <gmock/gmock.h>

#include "platform/linux/beast_web_socket.h"
#include "support/service/https_server.h"
#include "support/waiting.h"

namespace wendrel::platform {
namespace {

using Code = UrlError::Code;
using Opcode = test::ServerConnection::Opcode;

// A null pointer stands for success and gives nothing. An exception other than UrlError passes
// through and fails the test.
std::optional<Code> codeOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const UrlError& failure) {
        return failure.reason();
    }
    return std::nullopt;
}

struct BeastWebSocket : testing::Test {
    void answer(const test::ServerRequest& request, const test::ServerConnectionPtr& connection) {
        // The upgrade is never answered, so only the client's opening deadline can end the
        // attempt.
        if (request.target == "/silent") return;
        if (request.target == "/moved") return connection->reply({.status = 302, .headers = {{"Location", "/echo"}}});
        if (request.target == "/limited") return connection->reply({.status = 429, .body = "Slow down."});
        connection->acceptWebSocket(request);
        connection->answersPings = request.target != "/deaf";
        // The callback is stored in the connection itself. A strong pointer would make it own
        // itself and never be freed.
        connection->onText = [weak = std::weak_ptr(connection),
                              name = request.header("x-name")](const std::string& text) {
            if (const auto connection = weak.lock()) connection->send(name + text);
        };
        // A close without a code becomes -1, which sets it apart from 0, where no close has been
        // seen.
        connection->onClose = [this](std::optional<int> code) { closeCode = code.value_or(-1); };
        // One character over the maximum of 100 that requestFor() sets.
        if (request.target == "/long") connection->send(std::string(101, 'x'));
        if (request.target == "/binary") connection->send("{}", Opcode::binary);
        if (request.target == "/policy") connection->close(CloseCode::policyViolation);
    }

    static WebSocketRequest requestFor(const std::string& address) {
        WebSocketRequest request{.url = Url::parse(address).value(), .maximumMessageSize = 100};
        // Only the scheme changes. Host, port and path stay as the server gave them.
        request.url.scheme = "wss";
        return request;
    }

    std::unique_ptr<WebSocket> open(WebSocketRequest request) {
        // A fresh promise for each socket. The callback keeps its own copy, so a late failure of
        // an earlier socket cannot settle the one now awaited. The texts are not reset and add up
        // over a test.
        failure = {};
        return client->open(std::move(request), loop,
                            {[this](const std::string& text) { texts.push_back(text); },
                             [promise = failure](const WebSocketFailure& why) { promise.resolve(why); }});
    }

    // Gives nothing when the pong arrives, otherwise the reason why it did not.
    std::optional<Code> outcomeOfPing(WebSocket& socket) {
        const Promise<std::exception_ptr> pong;
        socket.ping([pong](std::exception_ptr error) { pong.resolve(error); });
        return codeOf(test::await(*loop, pong));
    }

    std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
    std::vector<std::string> texts;
    Promise<WebSocketFailure> failure;
    std::atomic<int> closeCode = 0;
    test::CertificateAuthority authority;
    test::ServerConnection::Handler handler = std::bind_front(&BeastWebSocket::answer, this);
    test::HttpsServer server{authority.issue(), handler};
    std::unique_ptr<WebSocketClient> client = makeBeastWebSocketClient(authority.file());
};

TEST_F(BeastWebSocket, ExchangesTextsInOrderAndSaysWhyItLeaves) {
    WebSocketRequest request = requestFor(server.url("/echo"));
    // The server's certificate has to hold for this name as well as for the host in its own
    // address.
    request.url.host = "localhost";
    request.headers = {{"X-Name", ">"}};
    const auto socket = open(request);
    // The server puts ">" in front, so the echo is exactly 100 characters long and just within the
    // limit.
    const std::string longest(99, 'x');
    socket->send("first");
    socket->send(longest);
    // The ping is sent after both texts, so once its pong is back the echoes have been delivered
    // and no other wait is needed.
    EXPECT_EQ(outcomeOfPing(*socket), std::nullopt);
    EXPECT_THAT(texts, testing::ElementsAre(">first", ">" + longest));

    socket->close(CloseCode::goingAway);
    EXPECT_TRUE(test::runUntil(*loop, [&] { return closeCode == CloseCode::goingAway; }));
    // Closing from our side is not reported as a failure.
    EXPECT_FALSE(failure.settled());
}

TEST_F(BeastWebSocket, APingHasADeadline) {
    WebSocketRequest request = requestFor(server.url("/deaf"));
    request.pongTimeout = 200ms;
    // The temporary socket lives until the end of the full expression, and so until the ping is
    // decided.
    EXPECT_EQ(outcomeOfPing(*open(request)), Code::timedOut);
}

TEST_F(BeastWebSocket, SaysWhyItFailed) {
    const test::HttpsServer stranger(test::CertificateAuthority().issue(), handler);
    const test::HttpsServer misnamed(authority.issue({"elsewhere.invalid"}), handler);
    // The copy is taken before the short deadline is set, so only the impatient request has it.
    WebSocketRequest impatient = requestFor(server.url("/silent")), smuggling = impatient;
    impatient.openTimeout = 200ms;
    smuggling.headers = {{"A", "b\r\nC: d"}};

    // Status is that of the HTTP answer: absent if none came, 101 if the socket had opened before
    // it failed. Fields left out of a row are empty and must be empty in the result too.
    const struct {
        const char* why;
        WebSocketRequest request;
        Code code;
        std::optional<int> status, closeCode;
    } cases[] = {
        {"unknown authority", requestFor(stranger.url()), Code::secureConnectionFailed},
        {"another host's certificate", requestFor(misnamed.url()), Code::secureConnectionFailed},
        {"smuggled header", smuggling, Code::badURL},
        {"no answer", impatient, Code::timedOut},
        {"redirect", requestFor(server.url("/moved")), Code::badServerResponse, 302},
        {"refusal", requestFor(server.url("/limited")), Code::badServerResponse, 429},
        {"long message", requestFor(server.url("/long")), Code::dataLengthExceedsMaximum, 101},
        {"binary message", requestFor(server.url("/binary")), Code::cannotParseResponse, 101},
        {"closed", requestFor(server.url("/policy")), Code::badServerResponse, 101, 1008},
    };
    for (const auto& expected : cases) {
        // The socket is held in a variable so that it outlives the wait for its failure.
        const auto socket = open(expected.request);
        const WebSocketFailure actual = test::await(*loop, failure);
        EXPECT_EQ(codeOf(actual.error), expected.code) << expected.why;
        EXPECT_EQ(actual.status, expected.status) << expected.why;
        EXPECT_EQ(actual.closeCode, expected.closeCode) << expected.why;
    }
    // Neither the long nor the binary message was passed on, not even in part.
    EXPECT_THAT(texts, testing::IsEmpty());
}

}  // namespace
}  // namespace wendrel::platform

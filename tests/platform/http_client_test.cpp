/*
 * Runs the curl client against local HTTPS servers whose certificates come from a test authority
 * that the client is told to accept. The handler picks its behaviour from the request path and
 * records what happened in atomics, while the tests drive the client's tasks on an event loop and
 * compare the response or the failure reason.
 */
#include <gtest/gtest.h>

#include "platform/linux/curl_http.h"
#include "support/service/https_server.h"
#include "support/waiting.h"

namespace wendrel::platform {
namespace {

using Code = UrlError::Code;

struct CurlHttp : testing::Test {
    void answer(const test::ServerRequest& request, const test::ServerConnectionPtr& connection) {
        // Counts requests on whichever server shares this handler, so a redirect that was followed
        // would show up.
        ++requests;
        // Sends nothing, which leaves the client waiting until its deadline or until it is
        // cancelled.
        if (request.target == "/silent") {
            connection->onClose = [this](auto) { abandoned = true; };
        } else if (request.target == "/moved") {
            connection->reply({.status = 302, .headers = {{"Location", "/echo"}}});
        } else if (request.target == "/endless") {
            // One byte more than the limit of 100 that the test sets, on a body that does not end.
            connection->reply({.body = std::string(101, 'x'), .endless = true});
        } else {
            connection->reply({.body = request.method + " " + request.header("x-name") + " " + request.body});
        }
    }

    // Gives the reason of a UrlError, or nothing if the request succeeded. Other exceptions pass
    // through and fail the test.
    std::optional<Code> failureOf(const HttpRequest& request) {
        try {
            test::await(*loop, client->send(request));
        } catch (const UrlError& error) {
            return error.reason();
        }
        return std::nullopt;
    }

    std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
    std::atomic<int> requests = 0;
    std::atomic<bool> abandoned = false;
    // Members are built in this order: the server needs a certificate and the handler, and the
    // client needs the authority's file.
    test::CertificateAuthority authority;
    test::ServerConnection::Handler handler = std::bind_front(&CurlHttp::answer, this);
    test::HttpsServer server{authority.issue(), handler};
    std::unique_ptr<HttpClient> client = makeCurlHttpClient(authority.file());
};

TEST_F(CurlHttp, GetsAndPostsButFollowsNoRedirect) {
    HttpRequest request{.url = server.url("/echo"), .headers = {{"X-Name", "value"}}};
    // The trailing space is the separator before an empty body.
    EXPECT_EQ(test::await(*loop, client->send(request)).body, "GET value ");

    request.method = HttpRequest::Method::post;
    request.body = "{}";
    // "POST value {}" is exactly 13 bytes long, so a body that just reaches the limit is still
    // accepted.
    request.maximumBodySize = 13;
    EXPECT_EQ(test::await(*loop, client->send(request)).body, "POST value {}");

    request.url = server.url("/moved");
    EXPECT_EQ(test::await(*loop, client->send(request)).status, 302);
    // GET, POST and /moved make three. Following the redirect to /echo would have made four.
    EXPECT_EQ(requests, 3);
}

TEST_F(CurlHttp, SaysWhyNoAnswerCame) {
    const test::HttpsServer stranger(test::CertificateAuthority().issue(), handler);
    const test::HttpsServer misnamed(authority.issue({"elsewhere.invalid"}), handler);
    // Stopped after it had a port, so its address is well formed but nobody accepts the
    // connection.
    test::HttpsServer stopped(authority.issue(), handler);
    stopped.stop();

    const std::tuple<const char*, HttpRequest, Code> cases[] = {
        {"unknown authority", {.url = stranger.url()}, Code::secureConnectionFailed},
        {"another host's certificate", {.url = misnamed.url()}, Code::secureConnectionFailed},
        {"nobody listens", {.url = stopped.url()}, Code::cannotConnectToHost},
        {"no TLS", {.url = "http://127.0.0.1:" + std::to_string(server.port())}, Code::badURL},
        {"smuggled header", {.url = server.url(), .headers = {{"A", "b\r\nC: d"}}}, Code::badURL},
        {"too long, and never ending",
         {.url = server.url("/endless"), .maximumBodySize = 100},
         Code::dataLengthExceedsMaximum},
        {"deadline", {.url = server.url("/silent"), .resourceTimeout = 200ms}, Code::timedOut},
    };
    for (const auto& [why, request, code] : cases) EXPECT_EQ(failureOf(request), code) << why;
}

TEST_F(CurlHttp, EndingTheTaskHangsUp) {
    // With limits of an hour, no timeout can be what closes the connection.
    const HttpRequest request{.url = server.url("/silent"), .requestTimeout = 1h, .resourceTimeout = 1h};
    TaskScope scope(loop);
    scope.spawn(fulfil(Promise<HttpResponse>(), client->send(request)));
    // The request must have arrived first, or cancelling would not end an exchange that is under
    // way.
    ASSERT_TRUE(test::runUntil(*loop, [&] { return requests == 1; }));
    scope.cancel();
    EXPECT_TRUE(test::waitUntil([&] { return abandoned.load(); }));
}

}  // namespace
}  // namespace wendrel::platform

#include "account/service_request.h"

#include "account/account.h"
#include "base/json.h"

namespace wendrel::account {

using platform::HttpRequest;
using platform::HttpResponse;

HttpRequest serviceRequest(const Url& endpoint, std::string_view path, const RequestBody& body,
                           const std::optional<std::string>& token) {
    HttpRequest request{.method = HttpRequest::Method::post,
                        .url = endpoint.appendingPath("v1/account").appendingPath(path).text(),
                        .headers = {{"Content-Type", "application/json"}, {"X-Wendrel-Protocol", "1"}},
                        .body = encodeJson(body),
                        .requestTimeout = 12s,
                        .resourceTimeout = 20s,
                        .maximumBodySize = 65'536};
    if (token) request.headers["Authorization"] = "Bearer " + *token;
    return request;
}

Task<HttpResponse> exchange(platform::HttpClient& http, HttpRequest request) {
    HttpResponse response;
    try {
        response = co_await http.send(std::move(request));
    } catch (const UrlError& error) {
        if (error.reason() != UrlError::Code::dataLengthExceedsMaximum) throw;
        throw AccountError::service(AccountError::serviceUnavailable);
    }
    if (const auto limit = wire::ConnectionServiceResponse::problem(response.status, response.body)) {
        throw wire::ConnectionServiceError(*limit);
    }
    co_return response;
}

std::optional<std::string> errorCode(const HttpResponse& response) {
    if (response.status >= 200 && response.status <= 299) return std::nullopt;
    const std::optional<RequestBody> reply = decodeJson<RequestBody>(response.body);
    return reply && reply->contains("error") ? reply->at("error") : AccountError::serviceUnavailable;
}

Task<std::optional<wire::ConnectionProblem>> ConnectionServiceProbe::limitAfterFailedUpgrade(
    platform::HttpClient& http, Url endpoint, std::optional<int> status) {
    if (status == 429) co_return wire::ConnectionProblem::serviceLimited;
    if (status != 403 && status != 500 && status != 502 && status != 503) co_return std::nullopt;
    HttpRequest probe = serviceRequest(endpoint, "challenge", {});
    probe.requestTimeout = probe.resourceTimeout = 2s;
    try {
        const HttpResponse response = co_await http.send(std::move(probe));
        co_return wire::ConnectionServiceResponse::problem(response.status, response.body);
    } catch (const Error&) {
        co_return std::nullopt;
    }
}

}  // namespace wendrel::account

// The form of every exchange with the account service: one POST of a JSON object of texts, and one JSON answer.
#pragma once

#include "base/url.h"
#include "platform/http_client.h"
#include "wire/connection_problem.h"

namespace wendrel::account {

using RequestBody = std::map<std::string, std::string>;

platform::HttpRequest serviceRequest(const Url& endpoint, std::string_view path, const RequestBody& body,
                                     const std::optional<std::string>& token = {});

// Throws a ConnectionServiceError for an answer that names a limit, an AccountError for one that is too long, and
// the client's own error when none came. Every other answer is returned, whatever its status.
Task<platform::HttpResponse> exchange(platform::HttpClient& http, platform::HttpRequest request);

// The code of the AccountError that an answer stands for; nothing when it is a success.
std::optional<std::string> errorCode(const platform::HttpResponse& response);

namespace ConnectionServiceProbe {

// A refused WebSocket upgrade shows only its status. Where that may hide a limit of the service, this asks the
// account service once to find out. Never throws.
Task<std::optional<wire::ConnectionProblem>> limitAfterFailedUpgrade(platform::HttpClient& http, Url endpoint,
                                                                     std::optional<int> status);

}  // namespace ConnectionServiceProbe

}  // namespace wendrel::account

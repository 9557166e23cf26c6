// HTTPS requests. The certificate and the host name are always verified, nothing is cached, no cookie is kept, and
// a redirect is an answer like any other: it is never followed.
#pragma once

#include <map>
#include <string>

#include "base/task.h"

namespace wendrel::platform {

using HttpHeaders = std::map<std::string, std::string>;

// Whether the text can stand in a header without starting another. Requests with any other are refused.
inline bool isHeaderText(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct HttpRequest {
    enum class Method { get, post };

    Method method = Method::get;
    std::string url;
    HttpHeaders headers;
    std::string body;
    // How long the server may stay silent, and how long the whole exchange may take.
    Seconds requestTimeout = 12s;
    Seconds resourceTimeout = 20s;
    // Reading stops as soon as the body grows beyond this.
    std::size_t maximumBodySize = 65'536;
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Throws a UrlError when no whole answer came: `dataLengthExceedsMaximum` for a body that is too long.
    // Ending the task abandons the request. The client outlives its tasks, and may be used from any queue.
    virtual Task<HttpResponse> send(HttpRequest request) = 0;
};

}  // namespace wendrel::platform

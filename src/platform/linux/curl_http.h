#pragma once

#include <memory>

#include "base/files.h"
#include "platform/http_client.h"

namespace wendrel::platform {

// Trusts the certificate authorities in that file. Without one: those in $SSL_CERT_FILE, else the system's.
std::unique_ptr<HttpClient> makeCurlHttpClient(const Path& authorities = {});

}  // namespace wendrel::platform

#pragma once

#include "base/files.h"
#include "platform/web_socket.h"

namespace wendrel::platform {

// Trusts the certificate authorities in that file. Without one: those in $SSL_CERT_FILE, else the system's.
std::unique_ptr<WebSocketClient> makeBeastWebSocketClient(const Path& authorities = {});

}  // namespace wendrel::platform

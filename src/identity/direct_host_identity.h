// The key by which the connection service knows this host, and the signed headers that open its sockets.
#pragma once

#include "base/clock.h"
#include "base/url.h"
#include "base/uuid.h"
#include "identity/device_secrets.h"
#include "platform/http_client.h"

namespace wendrel::identity {

class DirectHostIdentity {
public:
    // `privateKey` is an Ed25519 seed.
    explicit DirectHostIdentity(Bytes privateKey) : privateKey_(std::move(privateKey)) {}
    // Makes the key on first use. Throws an Error of the key store's domain, and never overwrites what is stored.
    static DirectHostIdentity load(const Uuid& host, const DeviceSecrets& secrets);

    const Bytes& privateKey() const { return privateKey_; }
    Bytes publicKey() const;
    // The owner id.
    std::string id() const;
    // The proof, in base64. Throws WireError for a malformed nonce.
    std::string authenticate(std::string_view nonce) const;

private:
    Bytes privateKey_;
};

namespace DirectHTTPAdmission {

Bytes message(std::string_view host, std::string_view path, std::string_view time, std::string_view nonce);
// The headers of a request for that address, signed with that Ed25519 seed. Throws UrlError when it has no host.
platform::HttpHeaders request(const Url& url, ByteView signingKey, Date now);

}  // namespace DirectHTTPAdmission

}  // namespace wendrel::identity

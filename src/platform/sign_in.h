// The two ways in which the user can prove who they are. Ending a task withdraws its question, and a user who
// backs out gives a CancellationError.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/task.h"

namespace wendrel::platform {

// The system's own Sign in with Apple.
class NativeSignIn {
public:
    // Asks for the full name and the e-mail address.
    struct Request {
        std::string nonce;
        std::string state;
    };
    struct Credential {
        std::string user;
        std::optional<std::string> state;
        std::optional<Bytes> identityToken;
        // Formatted for display. Usually only the first sign-in brings it.
        std::optional<std::string> fullName;
    };
    enum class CredentialState { authorized, transferred, revoked, notFound };
    // What both questions throw on a system that has no such thing.
    struct Unavailable : Error {
        Unavailable() : Error("NativeSignIn", 1) {}
    };

    virtual ~NativeSignIn() = default;

    virtual Task<Credential> authorize(Request request) = 0;
    virtual Task<CredentialState> credentialState(std::string user) = 0;
};

// A web page that ends by sending the user to an address of our own scheme.
class WebSignIn {
public:
    virtual ~WebSignIn() = default;

    // That last address, which nobody has vouched for; nothing when the page could not be opened.
    virtual Task<std::optional<std::string>> authenticate(std::string url, std::string callbackScheme) = 0;
};

}  // namespace wendrel::platform

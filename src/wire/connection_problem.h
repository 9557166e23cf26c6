// The catalogue of things that can keep a client from its session, and how failures are sorted into it.
#pragma once

#include <exception>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fields.h"

namespace wendrel::wire {

// The order gives the codes, so new problems go at the end of their group.
WENDREL_NAMED_ENUM(ConnectionProblem, offline, localNetworkDenied, hostName, networkRestricted, networkLost,
                   directNotConfigured, serviceUnavailable, serviceTimeout, serviceRejected, serviceLimited,
                   hostUnavailable, registrationUnavailable, directPath, serviceName, serviceDailyLimit, address,
                   registrationRequired, authentication, hostRefused, hostTimeout, hostClosed, controlInterrupted,
                   invalidData, version, registrationInput, accountSignIn, hostAccount, accountVerification,
                   screenSetup, screenTimeout, screenInterrupted, busy, revoked, registrationExpired, registrationSave,
                   accessibility, screenPermission, virtualDisplay, capture, hostReported);

// "WN-A001" and the like. Title and message are in the language of the interface.
std::string code(ConnectionProblem problem);
std::string title(ConnectionProblem problem);
std::string message(ConnectionProblem problem);

namespace ConnectionProblems {

// What a network failure stands for, or nothing when the error is none. `service` says that the peer was the
// connection service and not a host.
std::optional<ConnectionProblem> network(const std::exception_ptr& error, bool service);
// What a failed signaling socket stands for. The error may be null.
ConnectionProblem signaling(const std::exception_ptr& error, std::optional<int> status, bool policyRejected,
                            bool accountRequired);

}  // namespace ConnectionProblems

namespace ConnectionServiceResponse {
// Whether an HTTP answer of the service says that it has reached a limit.
std::optional<ConnectionProblem> problem(int status, std::string_view body);
}  // namespace ConnectionServiceResponse

struct ConnectionServiceError : Error {
    explicit ConnectionServiceError(ConnectionProblem problem);
    ConnectionProblem problem;
};

// The payload of a `status` packet: why the host refuses or ends a connection.
struct ConnectionFailure {
    std::string reason;
    std::string korean;
    std::string english;
    std::optional<std::string> japanese;
    std::optional<std::string> chinese;
    WENDREL_FIELDS(reason, korean, english, japanese, chinese)

    // The refusal whose reason word is the problem's name, with the catalogue's Korean and English texts.
    static ConnectionFailure from(ConnectionProblem problem);

    ConnectionProblem problem() const;
    // Missing Japanese and Chinese texts are taken from the reason word.
    std::string text(std::string_view language) const;
};

}  // namespace wendrel::wire

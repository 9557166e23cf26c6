/*
 * Sorts raw failures into ConnectionProblem values and carries these to the user and over the
 * wire. Exceptions go through network, which signaling uses once the HTTP status has not settled
 * the matter, and HTTP answers go through ConnectionServiceResponse. A problem then yields a code,
 * a title and a message, or a ConnectionFailure for the client, which turns the reason word back
 * into a problem. Nothing is kept between calls.
 */
#include "wire/connection_problem.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "wire/connection_problem_texts.h"

namespace wendrel::wire {
namespace {

using enum ConnectionProblem;

// The same failure becomes a different problem depending on the peer, while being offline or
// losing the network is the same for both. An empty result leaves the choice to the caller.
std::optional<ConnectionProblem> urlProblem(UrlError::Code failure, bool service) {
    switch (failure) {
    case UrlError::Code::notConnectedToInternet: return offline;
    case UrlError::Code::networkConnectionLost: return networkLost;
    case UrlError::Code::cannotFindHost:
    case UrlError::Code::dnsLookupFailed: return service ? serviceName : hostName;
    case UrlError::Code::timedOut: return service ? serviceTimeout : hostTimeout;
    case UrlError::Code::cannotConnectToHost: return service ? serviceUnavailable : hostUnavailable;
    default: return std::nullopt;
    }
}

std::optional<ConnectionProblem> posixProblem(int number, bool service) {
    switch (number) {
    case ENETDOWN:
    case ENETUNREACH: return offline;
    case EACCES:
    case EPERM: return networkRestricted;
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case EPIPE: return networkLost;
    case ETIMEDOUT: return service ? serviceTimeout : hostTimeout;
    // A refused connection is told apart from an unreachable peer only for a host; for the service
    // both mean that it is unavailable.
    case ECONNREFUSED: return service ? serviceUnavailable : hostRefused;
    case EHOSTDOWN:
    case EHOSTUNREACH: return service ? serviceUnavailable : hostUnavailable;
    default: return std::nullopt;
    }
}

struct ServiceReply {
    std::string error;
    WENDREL_FIELDS(error)
};

// Takes the suffix off, with the white space after it.
bool dropSuffix(std::string_view& text, std::string_view suffix) {
    // For a text of nothing but white space the search gives npos, and adding 1 wraps it to 0, so
    // the rest is empty. The caller's text changes only when the suffix is found.
    const std::string_view rest = text.substr(0, text.find_last_not_of(" \t\n\v\f\r") + 1);
    if (!rest.ends_with(suffix)) return false;
    text = rest.substr(0, rest.size() - suffix.size());
    return true;
}

// "error ", "error code: " or an opening <span …> tag.
bool introducesErrorNumber(std::string_view before) {
    if (before.ends_with('>')) {
        before.remove_suffix(1);
        // Only the text after the previous tag's end is searched, so the tag directly before the
        // number has to be the span.
        return before.substr(before.rfind('>') + 1).find("<span") != std::string_view::npos;
    }
    // "error code: " loses the colon, then "code", and leaves "error ". A colon without "code"
    // before it is refused, so "error: " does not count.
    if (dropSuffix(before, ":") && !dropSuffix(before, "code")) return false;
    // White space is required after "error", so "error1027" does not match.
    return !before.ends_with("error") && dropSuffix(before, "error");
}

// The page that stands in front of the service shows error 1027 when the day's requests are used up.
bool namesDailyLimit(std::string_view body) {
    constexpr std::string_view number = "1027";
    const std::string page = lowerAscii(body);
    for (std::size_t at = 0; (at = page.find(number, at)) != std::string::npos; ++at) {
        // When the number ends the page, this reads the string's closing null character, which is
        // no part of a word. "10275" and "1027ms" are passed over; the page is in lower case
        // already, so capitals need no test.
        const char next = page[at + number.size()];
        const bool wordGoesOn = next == '_' || (next >= '0' && next <= '9') || (next >= 'a' && next <= 'z');
        if (!wordGoesOn && introducesErrorNumber(std::string_view(page).substr(0, at))) return true;
    }
    return false;
}

}  // namespace

std::string code(ConnectionProblem problem) {
    // The groups run from the last to the first, each with its first problem. The loop stops at
    // the first start that is not above the problem, and offline, the lowest value, ends it at the
    // latest. For serviceTimeout that is D, two places after directNotConfigured, which gives
    // "WN-D003".
    const std::pair<char, ConnectionProblem> groups[] = {
        {'H', busy},    {'S', screenSetup},         {'A', accountSignIn},
        {'C', address}, {'D', directNotConfigured}, {'N', offline}};
    const auto* group = groups;
    while (problem < group->second) ++group;
    return fmt::format("WN-{}{:03}", group->first, static_cast<int>(problem) - static_cast<int>(group->second) + 1);
}

std::string title(ConnectionProblem problem) {
    return L(textsOf(problem).title);
}

std::string message(ConnectionProblem problem) {
    return L(textsOf(problem).message);
}

std::optional<ConnectionProblem> ConnectionProblems::network(const std::exception_ptr& error, bool service) {
    if (!error) return std::nullopt;
    std::optional<ConnectionProblem> problem;
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr and ask for its type.
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        if (const auto* url = dynamic_cast<const UrlError*>(&thrown)) {
            problem = urlProblem(url->reason(), service);
        } else if (const auto* ours = dynamic_cast<const Error*>(&thrown); ours && ours->domain() == posixDomain) {
            problem = posixProblem(ours->code(), service);
        }
        const auto* wrapper = dynamic_cast<const std::nested_exception*>(&thrown);
        // An outer error that says nothing known may wrap the real cause, so the search goes
        // inward. The outermost match wins.
        if (!problem && wrapper != nullptr) problem = network(wrapper->nested_ptr(), service);
    }
    return problem;
}

ConnectionProblem ConnectionProblems::signaling(const std::exception_ptr& error, std::optional<int> status,
                                                bool policyRejected, bool accountRequired) {
    // The status is more exact than the socket's error and so comes first. A rejection by policy
    // counts only when the error names no known problem.
    if (status == 401) return accountRequired ? accountSignIn : serviceRejected;
    if (status == 403) return serviceRejected;
    if (status == 429) return serviceLimited;
    return network(error, true).value_or(policyRejected ? serviceRejected : serviceUnavailable);
}

std::optional<ConnectionProblem> ConnectionServiceResponse::problem(int status, std::string_view body) {
    constexpr std::size_t maximumBody = 65'536;
    // A successful answer reports no limit, and a body above 64 KiB is not searched, whatever its
    // status.
    if ((status >= 200 && status <= 299) || body.size() > maximumBody) return std::nullopt;
    if (const auto reply = decodeJson<ServiceReply>(body)) {
        if (reply->error == "service_daily_limit" || reply->error == "daily_limit_reached") return serviceDailyLimit;
    }
    const bool mayBeLimitPage = status == 403 || status == 429 || status == 500 || status == 502 || status == 503;
    if (mayBeLimitPage && namesDailyLimit(body)) return serviceDailyLimit;
    // Comes last, because a 429 can also stand for the daily limit, which the body has to show
    // first.
    if (status == 429) return serviceLimited;
    return std::nullopt;
}

// The text ends with the code, as in "[WN-D010]" for the daily limit. The name is qualified
// because Error has a code of its own, which would be found first.
ConnectionServiceError::ConnectionServiceError(ConnectionProblem problem)
    : Error("app.wendrel.connection-service", problem == serviceDailyLimit ? 10 : 5,
            message(problem) + " [" + wire::code(problem) + "]"),
      problem(problem) {}

ConnectionFailure ConnectionFailure::from(ConnectionProblem problem) {
    const Translations& texts = textsOf(problem).message;
    // Japanese and Chinese stay empty; text fills them in from the receiver's own catalogue.
    return {std::string(caseName(problem)), std::string(texts.korean), std::string(texts.english)};
}

ConnectionProblem ConnectionFailure::problem() const {
    // These reason words are not names of problems and are mapped by hand. Any other unknown word
    // becomes hostReported, so the texts that came with it can still be shown.
    if (reason == "videoEngine") return version;
    if (reason == "videoUDP" || reason == "media") return screenInterrupted;
    return caseNamed<ConnectionProblem>(reason).value_or(hostReported);
}

std::string ConnectionFailure::text(std::string_view language) const {
    const Translations& standard = textsOf(problem()).message;
    return AppLanguage::text(korean, english, japanese ? *japanese : standard.japanese,
                             chinese ? *chinese : standard.chinese, language);
}

}  // namespace wendrel::wire

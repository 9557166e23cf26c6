// The error value of the whole system: a domain, a code within it, and a text fit to be shown.
#pragma once

#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace wendrel {

// Errors cross threads by copy. The copies share their text through a count that the sanitizers can see, unlike a
// standard library exception's, so copying the text neither allocates nor throws.
class Error : public std::exception {
public:
    // An error without a description of its own shows its domain and code.
    Error(std::string domain, int code, const std::string& description = {});
    // Copied, never moved, so that no error is left without its text.
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;

    const char* what() const noexcept override { return description_->c_str(); }
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
    std::shared_ptr<const std::string> description_;
};

// The work was called off. Nobody needs to be told.
struct CancellationError : Error {
    CancellationError() : Error("Cancellation", 1, "The operation was cancelled.") {}
};

// Why a request to another computer failed, whichever library made it.
struct UrlError : Error {
    enum class Code {
        cancelled = 1,
        timedOut,
        notConnectedToInternet,
        cannotFindHost,
        dnsLookupFailed,
        cannotConnectToHost,
        networkConnectionLost,
        secureConnectionFailed,
        badURL,
        badServerResponse,
        cannotParseResponse,
        dataLengthExceedsMaximum,
        unknown,
    };
    explicit UrlError(Code reason, const std::string& description = {})
        : Error("URL", static_cast<int>(reason), description) {}
    Code reason() const { return static_cast<Code>(code()); }
};

inline constexpr std::string_view posixDomain = "POSIX";

// `subject` names the file or call that failed.
Error posixError(int number, std::string_view subject);

// Passes on the result of a system call, or throws its `errno`.
template <class Result>
Result checked(Result result, std::string_view subject) {
    if (result < 0) throw posixError(errno, subject);
    return result;
}

std::string describe(const std::exception_ptr& error);

}  // namespace wendrel

/*
 * Builds error texts once, at construction, so that reading or copying them later does no
 * formatting.
 */
#include "base/error.h"

#include <system_error>

namespace wendrel {

// The fallback reads `domain_`, already initialised since it is declared first, because `domain`
// has been moved from: "URL" with code 2 gives "URL error 2".
Error::Error(std::string domain, int code, const std::string& description)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::make_shared<const std::string>(description.empty() ? domain_ + " error " + std::to_string(code)
                                                                           : description)) {}

Error posixError(int number, std::string_view subject) {
    return {std::string(posixDomain), number, std::string(subject) + ": " + std::generic_category().message(number)};
}

// The pointer must not be null. The text is copied out before the exception can be released.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return thrown.what();
    }
}

}  // namespace wendrel

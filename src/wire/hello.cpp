#include "wire/hello.h"

#include "wire/language.h"

namespace wendrel::wire {

std::optional<std::string> ClientHello::sessionLanguage() const {
    return applicationLanguage && AppLanguage::isSupported(*applicationLanguage) ? applicationLanguage : std::nullopt;
}

}  // namespace wendrel::wire

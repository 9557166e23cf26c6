// Every text that a person sees is written in four languages where it is used, and chosen here.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "base/signal.h"

namespace wendrel::platform {
class UserDefaults;
}

namespace wendrel::wire {

// An empty Japanese or Chinese text is absent: the English one stands in.
struct Translations {
    std::string_view korean, english, japanese, chinese;

    std::string in(std::string_view language) const;
};

namespace AppLanguage {

inline constexpr std::string_view supported[] = {"ko", "en", "ja", "zh-Hans"};

bool isSupported(std::string_view code);
// "system" is the user's locale as it was at start; any other unsupported code is "en".
std::string_view resolve(std::string_view code);
std::string text(std::string_view korean, std::string_view english, std::string_view japanese, std::string_view chinese,
                 std::string_view language);

}  // namespace AppLanguage

// The language of the interface. `resolvedLanguage` may be asked on any thread; the rest is for the main queue.
class LanguagePreferences {
public:
    static LanguagePreferences& shared();

    // Reads the setting, and stores later changes there until the handle is dropped.
    Handle attach(platform::UserDefaults& defaults);

    // "system" or a language code.
    const Published<std::string>& setting() const { return setting_; }
    void select(const std::string& setting);
    std::string resolvedLanguage() const;

private:
    Published<std::string> setting_{"system"};
    std::atomic<const char*> resolved_ = AppLanguage::resolve("system").data();
};

// The text in the language that the interface has now.
std::string L(std::string_view korean, std::string_view english, std::string_view japanese = {},
              std::string_view chinese = {});
std::string L(const Translations& text);

}  // namespace wendrel::wire

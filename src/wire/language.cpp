#include "wire/language.h"

#include <algorithm>

#include "base/text.h"
#include "platform/user_defaults.h"

namespace wendrel::wire {
namespace {

constexpr const char* settingKey = "wendrel.language";

std::string_view systemLanguage() {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string locales = environmentValue(variable);
        if (locales.empty()) continue;
        for (const std::string_view locale : split(locales, ':')) {
            const std::string_view language = locale.substr(0, locale.find_first_of("_-.@"));
            for (const std::string_view code : AppLanguage::supported) {
                if (code.substr(0, 2) == language) return code;
            }
        }
        break;
    }
    return "en";
}

}  // namespace

std::string Translations::in(std::string_view language) const {
    const std::string_view code = AppLanguage::resolve(language);
    if (code == "ko") return std::string(korean);
    if (code == "ja" && !japanese.empty()) return std::string(japanese);
    if (code == "zh-Hans" && !chinese.empty()) return std::string(chinese);
    return std::string(english);
}

bool AppLanguage::isSupported(std::string_view code) {
    return std::ranges::count(supported, code) > 0;
}

std::string_view AppLanguage::resolve(std::string_view code) {
    static const std::string_view system = systemLanguage();
    if (code == "system") return system;
    const auto* known = std::ranges::find(supported, code);
    return known != std::end(supported) ? *known : "en";
}

std::string AppLanguage::text(std::string_view korean, std::string_view english, std::string_view japanese,
                              std::string_view chinese, std::string_view language) {
    return Translations{korean, english, japanese, chinese}.in(language);
}

LanguagePreferences& LanguagePreferences::shared() {
    static LanguagePreferences preferences;
    return preferences;
}

Handle LanguagePreferences::attach(platform::UserDefaults& defaults) {
    select(defaults.get<std::string>(settingKey).value_or("system"));
    return setting_.subscribe([&defaults](const std::string& setting) { defaults.set(settingKey, setting); });
}

void LanguagePreferences::select(const std::string& setting) {
    resolved_ = AppLanguage::resolve(setting).data();
    setting_ = setting;
}

std::string LanguagePreferences::resolvedLanguage() const {
    return resolved_.load();
}

std::string L(std::string_view korean, std::string_view english, std::string_view japanese, std::string_view chinese) {
    return L(Translations{korean, english, japanese, chinese});
}

std::string L(const Translations& text) {
    return text.in(LanguagePreferences::shared().resolvedLanguage());
}

}  // namespace wendrel::wire

#include "platform/bundle.h"

#include "base/json.h"

namespace wendrel::platform {
namespace {

// A key of another type is absent. It must not take the others with it: one of them requires accounts.
struct TextOrOther {
    std::optional<std::string> text;

    friend void fromJson(const Json& json, TextOrOther& value) {
        try {
            wendrel::fromJson(json, value.text.emplace());
        } catch (const JsonError&) {
            value.text.reset();
        }
    }
};

}  // namespace

std::string Bundle::version() {
    return WENDREL_VERSION;
}

Bundle Bundle::main() {
    return Bundle(programFolder().parent_path() / "share/wendrel");
}

Bundle::Bundle(Path resources) : resources_(std::move(resources)) {
    try {
        const std::string text = readFile(resources_ / "Info.json").value_or("{}");
        for (const auto& [key, value] : requireJson<std::map<std::string, TextOrOther>>(text)) {
            if (value.text) info_[key] = *value.text;
        }
    } catch (const Error&) {
        info_.clear();
    }
}

std::optional<std::string> Bundle::info(const std::string& key) const {
    const auto entry = info_.find(key);
    if (entry == info_.end()) return std::nullopt;
    return entry->second;
}

std::optional<Path> Bundle::resource(std::string_view name) const {
    std::error_code ignored;
    if (!std::filesystem::exists(resources_ / name, ignored)) return std::nullopt;
    return resources_ / name;
}

ServiceAddresses ServiceAddresses::configured() {
    return {.accountService = WENDREL_ACCOUNT_SERVICE,
            .webSignIn = WENDREL_WEB_SIGN_IN,
            .stunHost = WENDREL_STUN_HOST,
            .site = WENDREL_SITE};
}

}  // namespace wendrel::platform

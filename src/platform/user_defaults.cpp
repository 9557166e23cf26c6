#include "platform/user_defaults.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>

#include "base/text.h"

namespace wendrel::platform {
namespace {

// Nothing when the file is there but holds no JSON object. Throws when it cannot be read.
std::optional<Json> load(const Path& file) {
    const std::string text = readFile(file).value_or("{}");
    try {
        if (Json values = parseJson(text); values.is_object()) return values;
        return std::nullopt;
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

Json loadOrEmpty(const Path& file) {
    try {
        return load(file).value_or(Json::object());
    } catch (const Error&) {
        return Json::object();
    }
}

}  // namespace

bool UserDefaults::flag(const std::string& key) const {
    if (const auto value = get<bool>(key)) return *value;
    if (const auto number = get<double>(key)) return *number != 0;
    const std::string text = lowerAscii(get<std::string>(key).value_or(""));
    return text == "yes" || text == "true" || parseInteger<long>(text).value_or(0) != 0;
}

std::vector<std::string> UserDefaults::keys() const {
    std::vector<std::string> keys;
    const Json values = loadOrEmpty(file_);
    for (const auto& member : values.items()) keys.push_back(member.key());
    return keys;
}

std::optional<std::string> UserDefaults::stored(const std::string& key) const {
    const Json values = loadOrEmpty(file_);
    const auto value = values.find(key);
    if (value == values.end()) return std::nullopt;
    return serializeJson(*value);
}

bool UserDefaults::store(const std::string& key, const std::optional<std::string>& json) {
    try {
        // The file is replaced, so the lock that keeps writers apart is on its folder.
        const Path folder = file_.parent_path();
        makePrivateFolder(folder);
        const FileDescriptor lock(checked(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder.native()));
        TEMP_FAILURE_RETRY(::flock(lock.get(), LOCK_EX));

        const std::optional<Json> before = load(file_);
        // A damaged file is set aside, not lost: it holds the identifier that registered devices know us by.
        if (!before) checked(::rename(file_.c_str(), (file_.native() + ".damaged").c_str()), file_.native());
        Json values = before.value_or(Json::object());
        if (json) {
            values[key] = parseJson(*json);
        } else {
            values.erase(key);
        }
        if (!before || values != *before)
            replaceFile(file_, values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace wendrel::platform

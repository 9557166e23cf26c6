// What was fixed when the application was built and packaged.
#pragma once

#include <cstdint>
#include <map>

#include "base/files.h"

namespace wendrel::platform {

class Bundle {
public:
    static constexpr const char* identifier = "app.wendrel.mac";
    static std::string version();

    // The running program's: "share/wendrel" beside its "bin".
    static Bundle main();
    // Reads "Info.json" in that folder. Without a usable one the bundle has no keys.
    explicit Bundle(Path resources);

    std::optional<std::string> info(const std::string& key) const;
    // Nothing when the file is not there.
    std::optional<Path> resource(std::string_view name) const;

private:
    Path resources_;
    std::map<std::string, std::string> info_;
};

// The outside services. Each base address ends in "/".
struct ServiceAddresses {
    std::string accountService;
    std::string webSignIn;
    std::string stunHost;
    std::uint16_t stunPort = 3478;
    std::string site;

    // As set for this build.
    static ServiceAddresses configured();
};

}  // namespace wendrel::platform

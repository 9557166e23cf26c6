// The release manifest, "updates.json", which serves both the host and the client. It comes from outside, so it
// cannot choose where the user is sent: it can only agree with the addresses that this build already knows.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/fields.h"

namespace wendrel::updates {

// Major, minor and patch, as in "1.4.0".
struct ReleaseVersion {
    std::array<std::int64_t, 3> parts{};

    static std::optional<ReleaseVersion> parse(std::string_view text);

    auto operator<=>(const ReleaseVersion&) const = default;
};

struct ReleaseAddresses {
    // The maker's site, ending in "/". It has the manifest and the download page.
    std::string site;
    // Followed by a version, this is the page of that release.
    std::string releasePagePrefix;
    // Serves the links that invite to test the client.
    std::string invitationHost;

    // That site, and the rest as set for this build.
    static ReleaseAddresses configured(std::string site);

    std::string manifestURL() const { return site + "updates.json"; }
};

struct PublishedAppVersion {
    std::string version;
    std::int64_t build = 0;
    WENDREL_FIELDS(version, build)

    bool operator==(const PublishedAppVersion&) const = default;
};

struct AppRelease {
    std::int64_t schema = 0;
    std::string version;
    std::int64_t build = 0;
    std::string releaseURL;
    std::optional<std::string> informationURL;
    std::optional<std::string> testFlightURL;
    std::optional<PublishedAppVersion> host;
    std::optional<PublishedAppVersion> client;
    WENDREL_FIELDS(schema, version, build, releaseURL, informationURL, testFlightURL, host, client)

    // The page to show for this release. Like the two below, nothing when the record is not usable.
    std::optional<std::string> url(const ReleaseAddresses& addresses) const;
    // Where to get the client.
    std::optional<std::string> clientURL(const ReleaseAddresses& addresses) const;
    // The record with the version that is published for one of the two applications.
    std::optional<AppRelease> forApp(bool isHost, const ReleaseAddresses& addresses) const;

    bool operator==(const AppRelease&) const = default;
};

}  // namespace wendrel::updates

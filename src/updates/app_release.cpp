/*
 * Decides whether a release record can be used and which address it leads to. An address in the
 * record is parsed, decoded and compared with one built from ReleaseAddresses, and the built one
 * is returned. The basic tests are in url, clientURL builds on it and forApp on clientURL, so a
 * record that fails the first fails all three. Failure is an empty result and not an exception.
 */
#include "updates/app_release.h"

#include <algorithm>

#include "base/text.h"
#include "base/url.h"

namespace wendrel::updates {
namespace {

constexpr std::int64_t usableSchema = 1;
constexpr std::size_t maximumVersionLength = 32;
constexpr std::uint64_t maximumVersionPart = 1'000'000;
constexpr std::string_view invitationPath = "/join/";
constexpr std::size_t invitationCodeLength = 8;

// Decoding first lets two spellings of one address, with and without percent escapes, compare as
// equal.
std::optional<Url> decodedParts(std::string_view address) {
    const std::optional<Url> url = Url::parse(address);
    if (!url) return std::nullopt;
    return url->decoded();
}

std::optional<std::string> ifSame(std::string_view address, const Url& expected) {
    // An address that cannot be parsed is an empty optional, which differs from any expected value
    // and so is refused here too.
    if (decodedParts(address) != expected) return std::nullopt;
    return expected.text();
}

bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::optional<std::string> invitationLink(std::string_view address, const std::string& host) {
    const std::optional<Url> url = decodedParts(address);
    if (!url || !url->path.starts_with(invitationPath)) return std::nullopt;
    const std::string code = url->path.substr(invitationPath.size());
    // Exactly eight ASCII letters or digits may follow the prefix: "/join/Ab12Cd34" passes, while
    // "/join/Ab12Cd3/" fails on its slash. The path can therefore go into the expected address
    // below, where scheme and host are fixed.
    if (code.size() != invitationCodeLength || !std::ranges::all_of(code, isLetterOrDigit)) return std::nullopt;
    return ifSame(address, {.scheme = "https", .host = host, .path = url->path});
}

}  // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text) {
    ReleaseVersion version;
    const std::vector<std::string_view> pieces = split(text, '.');
    // "1.4.0" has the three pieces that are needed, "1.4" has too few. The limit on each part
    // below also keeps the cast to a signed number exact.
    if (text.size() > maximumVersionLength || pieces.size() != version.parts.size()) return std::nullopt;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        // Unsigned, so that no sign is taken.
        const auto part = parseInteger<std::uint64_t>(pieces[index]);
        if (!part || *part > maximumVersionPart) return std::nullopt;
        version.parts[index] = static_cast<std::int64_t>(*part);
    }
    return version;
}

ReleaseAddresses ReleaseAddresses::configured(std::string site) {
    return {std::move(site), WENDREL_RELEASE_PAGES, WENDREL_INVITATION_HOST};
}

std::optional<std::string> AppRelease::url(const ReleaseAddresses& addresses) const {
    if (schema != usableSchema || build <= 0 || !ReleaseVersion::parse(version)) return std::nullopt;
    const std::optional<Url> page = Url::parse(addresses.releasePagePrefix + version);
    const std::optional<Url> site = Url::parse(addresses.site);
    // The release address has to match even when the information address is the one returned.
    if (!page || !site || !ifSame(releaseURL, *page)) return std::nullopt;
    if (!informationURL) return page->text();
    return ifSame(*informationURL, {.scheme = "https", .host = site->host, .path = "/", .fragment = "download"});
}

std::optional<std::string> AppRelease::clientURL(const ReleaseAddresses& addresses) const {
    std::optional<std::string> page = url(addresses);
    // Without an invitation the release page serves. An invitation that is present but does not
    // match gives nothing, and the page does not take its place.
    if (!page || !testFlightURL) return page;
    return invitationLink(*testFlightURL, addresses.invitationHost);
}

std::optional<AppRelease> AppRelease::forApp(bool isHost, const ReleaseAddresses& addresses) const {
    // The whole record is tested first, the invitation included, even when the host asks.
    if (!clientURL(addresses)) return std::nullopt;
    const std::optional<PublishedAppVersion>& published = isHost ? host : client;
    if (!published) return *this;
    if (!ReleaseVersion::parse(published->version) || published->build <= 0) return std::nullopt;
    // The release address is made anew from the published version, so that url, which compares the
    // two, accepts the new record. The host and client entries stay empty.
    return AppRelease{.schema = schema,
                      .version = published->version,
                      .build = published->build,
                      .releaseURL = addresses.releasePagePrefix + published->version,
                      .informationURL = informationURL,
                      .testFlightURL = testFlightURL};
}

}  // namespace wendrel::updates

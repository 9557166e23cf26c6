/*
 * Translates between the drive's URLs and lists of names inside the share, and writes the XML that
 * describes its items. The share's id and a cleaned drive name are fixed at construction and form
 * the first two segments of each URL. Incoming targets are percent-decoded, split and matched
 * against both; outgoing ones are encoded from the same two values, so a link from `href` leads
 * back to its path. Text for XML is escaped after any percent-encoding, since the two protect
 * different characters.
 */
#include "drive/webdav/share_paths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <fmt/core.h>
#include <utf8proc.h>

#include "base/function.h"
#include "base/text.h"
#include "base/url.h"

namespace wendrel::drive {
namespace {

// Limits the share's own name; the prefix comes on top.
constexpr std::size_t longestShareName = 64;
// The years 1 to 9999, which are all that an HTTP date can hold.
constexpr double earliestUnixTime = -62'135'596'800;
constexpr double latestUnixTime = 253'402'300'799;

// A slash would split the name into two URL segments, and the drive would no longer be found.
// "a/b:c" becomes "Wendrel · abc", and a name with nothing left after the removal gets the
// default.
std::string driveNameFor(std::string shareName) {
    std::erase_if(shareName, [](char byte) { return byte == '/' || byte == ':' || byte == '\0'; });
    return fmt::format("Wendrel · {}",
                       shareName.empty() ? "Shared files" : firstCharacters(shareName, longestShareName));
}

// Works on bytes, so "é" in UTF-8 becomes "%C3%A9". A slash is encoded too, which is why callers
// pass one name at a time and add the separators themselves. "&" stays as it is and is left to
// `xmlText`.
std::string percentEncoded(std::string_view name) {
    constexpr std::string_view plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$&'()*+,-.:=@_~";
    std::string encoded;
    for (const char byte : name) {
        if (plain.find(byte) != plain.npos) {
            encoded += byte;
        } else {
            encoded += fmt::format("%{:02X}", static_cast<unsigned char>(byte));
        }
    }
    return encoded;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            decoded += text[at];
            continue;
        }
        // At the end of the text this is shorter than two digits, or empty, so "%4" and a lone "%"
        // fail below instead of being read as a byte.
        const std::string_view digits = text.substr(at + 1, 2);
        const auto byte = parseInteger<std::uint8_t>(digits, 16);
        if (!byte || digits.size() != 2) return std::nullopt;
        decoded += static_cast<char>(*byte);
        at += digits.size();
    }
    // Checked on the whole result, since one character may be spread over several escapes:
    // "%C3%A9" passes, "%C3" alone does not.
    return isValidUtf8(decoded) ? std::optional(decoded) : std::nullopt;
}

// A file system may hand back the drive's name with its accents, or its Hangul syllables, taken apart.
std::string composed(std::string_view text) {
    utf8proc_uint8_t* result = nullptr;
    const utf8proc_ssize_t size = utf8proc_map(asBytes(text).data(), std::ssize(text), &result,
                                               static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    const Handle release([result] { std::free(result); });
    // Text that cannot be composed is returned unchanged. The string copies the buffer before
    // `release` frees it.
    return std::string(size < 0 ? text : asText({result, static_cast<std::size_t>(size)}));
}

bool isAllowedInXml(char32_t scalar) {
    return scalar == '\t' || scalar == '\n' || scalar == '\r' ||
           (scalar >= ' ' && scalar != 0xFFFE && scalar != 0xFFFF);
}

std::string xmlText(std::string_view text) {
    std::u32string escaped;
    for (const char32_t scalar : decodeUtf8(text)) {
        switch (scalar) {
        case '&': escaped += U"&amp;"; break;
        case '<': escaped += U"&lt;"; break;
        case '>': escaped += U"&gt;"; break;
        case '"': escaped += U"&quot;"; break;
        // A control character such as U+0001 cannot appear in XML 1.0 even when escaped, and would
        // make the whole document unreadable, so it is replaced.
        default: escaped += isAllowedInXml(scalar) ? scalar : U'\uFFFD';
        }
    }
    return encodeUtf8(escaped);
}

// Always in English, whatever the locale.
std::string httpDate(std::time_t time) {
    constexpr std::string_view days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Always in GMT, as HTTP requires. The caller's clamp keeps the year to four digits.
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", days[parts.tm_wday], parts.tm_mday,
                       months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace

SharePaths::SharePaths(const USBShareInfo& share) : shareID_(share.id.text()), driveName_(driveNameFor(share.name)) {}

std::optional<SharePath> SharePaths::pathComponents(std::string_view target) const {
    std::optional<std::string> path;
    // A request line usually holds a bare path, a Destination header often a full URL. For the
    // bare path the query is cut off before decoding, so an encoded "%3F" stays part of a name.
    if (!target.starts_with("http")) {
        path = percentDecoded(target.substr(0, target.find('?')));
    } else if (const std::optional<Url> url = Url::parse(target)) {
        path = percentDecoded(url->path);
    }
    if (!path) return std::nullopt;

    std::vector<std::string_view> names = split(*path, '/');
    // Empty names come from leading, doubled or trailing slashes, so "/a//b/" means the same as
    // "/a/b".
    std::erase(names, std::string_view());
    // Both sides are composed, so either spelling of an accent matches. With only the two fixed
    // names the path is empty, which stands for the drive's root.
    if (names.size() < 2 || names[0] != shareID_ || composed(names[1]) != composed(driveName_)) return std::nullopt;
    return SharePath(names.begin() + 2, names.end());
}

std::string SharePaths::href(const SharePath& path, bool directory) const {
    std::string href = "/" + shareID_ + "/" + percentEncoded(driveName_);
    for (const std::string& name : path) href += "/" + percentEncoded(name);
    // Collections end in a slash, the root included, whatever `directory` says.
    return directory || path.empty() ? href + "/" : href;
}

std::string SharePaths::multistatus(const SharePath& path, const USBFileEntry& item,
                                    const std::vector<USBFileEntry>& children) const {
    // The item itself comes first, then its children, each under the item's path.
    std::string document = R"(<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">)" + xml(item, path);
    for (const USBFileEntry& child : children) {
        if (!isItemName(child.name)) continue;
        SharePath childPath = path;
        childPath.push_back(child.name);
        document += xml(child, childPath);
    }
    return document + "</D:multistatus>";
}

std::string SharePaths::xml(const USBFileEntry& entry, const SharePath& path) const {
    // Clamped before the conversion to an integer, which is undefined for a value out of range.
    const double modified = std::clamp(unixTime(entry.modified), earliestUnixTime, latestUnixTime);
    return fmt::format(
        "<D:response><D:href>{}</D:href><D:propstat><D:prop><D:displayname>{}</D:displayname>"
        "<D:resourcetype>{}</D:resourcetype><D:getcontentlength>{}</D:getcontentlength>"
        "<D:getlastmodified>{}</D:getlastmodified><D:getetag>\"{}-{}\"</D:getetag></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
        xmlText(href(path, entry.directory)), xmlText(path.empty() ? driveName_ : entry.name),
        entry.directory ? "<D:collection/>" : "", entry.directory ? 0 : entry.size,
        httpDate(static_cast<std::time_t>(std::floor(modified))), entry.size, static_cast<std::int64_t>(modified));
}

}  // namespace wendrel::drive

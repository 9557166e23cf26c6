/*
 * Turns replies into JSON lines and back, and cuts what arrives on a pipe into lines. After each
 * readFrom, the caller repeats takeLine until it gives nothing; a partial line waits in unread_
 * for the next read.
 */
#include "privacy/guard_protocol.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/json.h"

namespace wendrel::privacy {
namespace {

constexpr std::size_t chunkBytes = 65'536;

// Written by hand, because the JSON writer would spell each float out as a double at twice the length.
std::string snapshotJson(const DisplayOutputSnapshot& snapshot) {
    return fmt::format(R"({{"id":{},"identity":{},"red":[{}],"green":[{}],"blue":[{}]}})", snapshot.id,
                       encodeJson(snapshot.identity), fmt::join(snapshot.red, ","), fmt::join(snapshot.green, ","),
                       fmt::join(snapshot.blue, ","));
}

}  // namespace

std::string DisplayPrivacyReply::line() const {
    std::string json = R"({"state":)" + encodeJson(state);
    if (snapshots) {
        std::vector<std::string> objects;
        for (const DisplayOutputSnapshot& snapshot : *snapshots) objects.push_back(snapshotJson(snapshot));
        json += fmt::format(R"(,"snapshots":[{}])", fmt::join(objects, ","));
    }
    return json + "}\n";
}

std::optional<DisplayPrivacyReply> DisplayPrivacyReply::parse(std::string_view line) {
    return decodeJson<DisplayPrivacyReply>(line);
}

LineReader::Outcome LineReader::readFrom(int descriptor) {
    char chunk[chunkBytes];
    const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return Outcome::nothing;
    // Any read error but the two above also counts as the end.
    if (count <= 0) return Outcome::endOfInput;
    // The whole backlog counts, not one line: with a limit of 1024 and 1000 bytes unread, 24 more
    // fit and 25 overflow.
    if (unread_.size() + count > limit_) return Outcome::overflow;
    unread_.append(chunk, count);
    return Outcome::data;
}

// An empty line comes back as an empty string, which is not the same as nothing.
std::optional<std::string> LineReader::takeLine() {
    const std::size_t end = unread_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = unread_.substr(0, end);
    unread_.erase(0, end + 1);
    return line;
}

}  // namespace wendrel::privacy

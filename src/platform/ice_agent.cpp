#include "platform/ice_agent.h"

#include "base/text.h"

namespace wendrel::platform {
namespace {

std::vector<std::string> pieces(std::string_view text, bool (*separates)(char32_t)) {
    std::vector<std::string> found;
    std::u32string piece;
    for (const char32_t scalar : decodeUtf8(text) + U'\n') {
        if (!separates(scalar)) {
            piece += scalar;
        } else if (!piece.empty()) {
            found.push_back(encodeUtf8(piece));
            piece.clear();
        }
    }
    return found;
}

}  // namespace

std::vector<std::string> IceDescription::lines(std::string_view description) {
    return pieces(description, [](char32_t scalar) {
        return std::u32string_view(U"\n\v\f\r\x85\u2028\u2029").find(scalar) != std::u32string_view::npos;
    });
}

std::vector<std::string> IceDescription::words(std::string_view line) {
    return pieces(line, [](char32_t scalar) { return trimmed(encodeUtf8({&scalar, 1})).empty(); });
}

std::optional<IceCandidate> IceCandidate::parse(std::string_view line) {
    const std::vector<std::string> words = IceDescription::words(line);
    if (words.size() < 8 || !words[0].starts_with(IceDescription::candidate) || words[6] != "typ") return std::nullopt;
    return IceCandidate{
        words[0].substr(IceDescription::candidate.size()), words[1], words[2], words[3], words[4], words[5], words[7]};
}

bool IceCandidate::isUdp() const {
    return lowerAscii(transport) == "udp";
}

}  // namespace wendrel::platform

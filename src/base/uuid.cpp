#include "base/uuid.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/text.h"

namespace wendrel {

Uuid Uuid::random() {
    Uuid id;
    std::ranges::copy(randomBytes(id.bytes.size()), id.bytes.begin());
    id.bytes[6] = (id.bytes[6] & 0x0F) | 0x40;  // version 4
    id.bytes[8] = (id.bytes[8] & 0x3F) | 0x80;  // the standard variant
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    Uuid id;
    if (text.size() != 36) return std::nullopt;
    const std::optional<Bytes> digits = fromHex(replacing(text, "-", ""));
    if (!digits || digits->size() != id.bytes.size()) return std::nullopt;
    std::ranges::copy(*digits, id.bytes.begin());
    if (id.text() != upperAscii(text)) return std::nullopt;
    return id;
}

std::string Uuid::text() const {
    std::string digits = upperAscii(hex(bytes));
    for (std::size_t hyphen : {8, 13, 18, 23}) digits.insert(hyphen, 1, '-');
    return digits;
}

}  // namespace wendrel

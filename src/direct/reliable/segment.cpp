#include "direct/reliable/segment.h"

namespace wendrel::direct {
namespace {

template <class Field>
void takeField(ByteView& bytes, Field& field) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < sizeof(Field); ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
    field = static_cast<Field>(value);
    bytes = bytes.subspan(sizeof(Field));
}

template <class Field>
void appendField(Bytes& bytes, Field field) {
    for (std::size_t i = 0; i < sizeof(Field); ++i) {
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(field) >> (8 * i)));
    }
}

void forEachField(auto& header, auto visit) {
    [&](auto&... fields) { (visit(fields), ...); }(header.conversation, header.command, header.fragment, header.window,
                                                   header.timestamp, header.sequence, header.unacknowledged,
                                                   header.length);
}

}  // namespace

SegmentHeader SegmentHeader::read(ByteView bytes) {
    SegmentHeader header;
    forEachField(header, [&](auto& field) { takeField(bytes, field); });
    return header;
}

void SegmentHeader::appendTo(Bytes& datagram) const {
    forEachField(*this, [&](auto field) { appendField(datagram, field); });
}

}  // namespace wendrel::direct

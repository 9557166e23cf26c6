#include "drive/file_messages.h"

#include <algorithm>

namespace wendrel::drive {
namespace {

constexpr std::size_t deepestPath = 64;
constexpr std::size_t longestNameBytes = 255;
constexpr std::uint32_t payloadPresent = 1U << 31;

bool isValidComponent(std::string_view name) {
    return isItemName(name) && name.size() <= longestNameBytes && name.find('\\') == name.npos &&
           !name.starts_with(USBFileRequest::uploadPrefix);
}

}  // namespace

bool isItemName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == name.npos && name.find('\0') == name.npos;
}

bool isValidPath(const SharePath& path) {
    return path.size() <= deepestPath && std::ranges::all_of(path, isValidComponent);
}

bool USBFileRequest::valid() const {
    return isValidPath(path) && (!destination || isValidPath(*destination)) && (!data || data->size() <= chunk) &&
           offset <= largestFile;
}

bool USBFileWire::isBinary(ByteView bytes) {
    return asText(bytes).starts_with(magic);
}

Bytes USBFileWire::encode(const Frame& frame) {
    const ByteView payload = frame.payload.value_or(ByteView());
    if (frame.header.size() > maximumHeader || payload.size() > USBFileRequest::chunk) {
        throw UrlError(UrlError::Code::dataLengthExceedsMaximum);
    }
    Bytes bytes = toBytes(magic);
    appendUInt32(bytes, static_cast<std::uint32_t>(frame.header.size()));
    appendUInt32(bytes, frame.payload ? payloadPresent | static_cast<std::uint32_t>(payload.size()) : 0);
    bytes.reserve(bytes.size() + frame.header.size() + payload.size());
    append(bytes, frame.header);
    append(bytes, payload);
    return bytes;
}

USBFileWire::Frame USBFileWire::decode(ByteView bytes) {
    ByteReader reader(bytes);
    reader.take(magic.size());
    const std::uint32_t headerSize = reader.uint32();
    const std::uint32_t payloadWord = reader.uint32();

    Frame frame{.header = asText(reader.take(headerSize))};
    if ((payloadWord & payloadPresent) != 0) frame.payload = reader.take(payloadWord & ~payloadPresent);
    const bool payloadFits = frame.payload ? frame.payload->size() <= USBFileRequest::chunk : payloadWord == 0;
    if (!isBinary(bytes) || !reader.finished() || headerSize == 0 || headerSize > maximumHeader || !payloadFits) {
        throw DriveError(DriveError::Code::cannotDecodeContentData);
    }
    return frame;
}

Bytes USBFileWire::encodeRequest(const USBFileRequest& request, bool binary) {
    return encodeMessage(request, binary);
}

USBFileResponse USBFileWire::response(ByteView bytes, bool binary) {
    return decodeMessage<USBFileResponse>(bytes, binary);
}

}  // namespace wendrel::drive

// The file RPC's messages and their two encodings. The host asks and the client, which owns the folder, answers.
#pragma once

#include "base/json.h"
#include "drive/share_info.h"

namespace wendrel::drive {

struct DriveError : Error {
    enum class Code { resourceUnavailable = 1, cannotDecodeContentData, cannotWriteToFile };
    explicit DriveError(Code reason) : Error("Drive", static_cast<int>(reason)) {}
};

// The names that lead from the shared folder to an item. Empty for the folder itself.
using SharePath = std::vector<std::string>;

// Whether a name stands for one item inside a folder, and cannot lead anywhere else.
bool isItemName(std::string_view name);
bool isValidPath(const SharePath& path);

struct USBFileEntry {
    std::string name;
    bool directory = false;
    std::int64_t size = 0;
    Date modified;
    WENDREL_FIELDS(name, directory, size, modified)
};

WENDREL_NAMED_ENUM(FileOperation, list, stat, read, beginWrite, write, commit, abort, mkdir, move, remove);

struct USBFileRequest {
    using Operation = FileOperation;

    // The most bytes that a write carries, and the span that a read asks for.
    static constexpr std::size_t chunk = 32'768;
    static constexpr std::uint64_t largestFile = 1ULL << 35;
    // The client keeps unfinished uploads under such names, and the host may not name them.
    static constexpr std::string_view uploadPrefix = ".wendrel-upload-";

    Uuid id = Uuid::random();
    Uuid shareID;
    Operation operation = Operation::stat;
    SharePath path;
    std::optional<SharePath> destination;
    std::uint64_t offset = 0;
    std::optional<Bytes> data;
    std::optional<Uuid> uploadID;
    WENDREL_FIELDS(id, shareID, operation, path, destination, offset, data, uploadID)

    bool valid() const;
};

struct USBFileResponse {
    Uuid id;
    // An HTTP status.
    int status = 0;
    std::optional<std::vector<USBFileEntry>> entries;
    std::optional<Bytes> data;
    std::optional<Uuid> uploadID;
    WENDREL_FIELDS(id, status, entries, data, uploadID)
};

// A message travels as JSON, or as a binary frame that carries its `data` behind the JSON of its other fields.
// Everything here throws an Error for what it cannot encode or decode.
namespace USBFileWire {

inline constexpr std::int64_t version = 1;
inline constexpr std::string_view magic = "WNF\x01";
inline constexpr std::size_t maximumHeader = 2'097'152;

// The payload of `fileReady`.
struct Capabilities {
    std::int64_t binaryVersion = version;
    WENDREL_FIELDS(binaryVersion)
};

// Views into the bytes that it was decoded from.
struct Frame {
    std::string_view header;
    std::optional<ByteView> payload;
};

bool isBinary(ByteView bytes);
Bytes encode(const Frame& frame);
Frame decode(ByteView bytes);

template <class Message>
Bytes encodeMessage(Message message, bool binary) {
    if (!binary) return toBytes(encodeJson(message));
    const std::optional<Bytes> data = std::exchange(message.data, std::nullopt);
    return encode({encodeJson(message), data});
}

// JSON is always understood; a frame only once `binary` has been agreed.
template <class Message>
Message decodeMessage(ByteView bytes, bool binary) {
    if (!isBinary(bytes)) return requireJson<Message>(asText(bytes));
    if (!binary) throw DriveError(DriveError::Code::cannotDecodeContentData);
    const Frame frame = decode(bytes);
    auto message = requireJson<Message>(frame.header);
    if (message.data) throw DriveError(DriveError::Code::cannotDecodeContentData);
    if (frame.payload) message.data = toBytes(*frame.payload);
    return message;
}

Bytes encodeRequest(const USBFileRequest& request, bool binary);
USBFileResponse response(ByteView bytes, bool binary);

}  // namespace USBFileWire
}  // namespace wendrel::drive

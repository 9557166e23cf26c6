/*
 * Plays the client that offers a folder: it opens a files connection, checks the host's frame
 * version, sends the offer and then answers file requests. A request goes first to the
 * interception, if one is set, and to the ServedFolder when that gives nothing. Answers are made
 * on the connection's thread while tests call from another, hence the mutex around the
 * interception and the atomic wire pointer.
 */
#include "support/file_server/file_server.h"

#include "base/text.h"

namespace wendrel::test {

using wire::PacketKind;
namespace USBFileWire = drive::USBFileWire;

drive::USBShareInfo shareOffer(const std::string& name, bool binary) {
    return {Uuid::random(), name, true, true, binary ? std::optional(USBFileWire::version) : std::nullopt};
}

FileServer::FileServer(SessionClient& client, const Path& folder, drive::USBShareInfo offer, NameCase names)
    : offer_(std::move(offer)),
      folder_(folder, offer_.id, names),
      connection_(client.connect(wire::HelloMode::files, [this](const auto& packet) { return answer(packet); })) {
    if (connection_->expect<USBFileWire::Capabilities>(PacketKind::fileReady).binaryVersion != USBFileWire::version) {
        throw std::runtime_error("The host speaks another frame version.");
    }
    // Must be set before the offer goes out, because a request may follow at once and answer()
    // sends through this pointer.
    wire_ = connection_->wire().get();
    connection_->wire()->sendJSON(PacketKind::fileShareInfo, offer_);
}

void FileServer::withdraw() {
    drive::USBShareInfo withdrawn = offer_;
    withdrawn.active = false;
    connection_->wire()->sendJSON(PacketKind::fileShareInfo, withdrawn);
}

void FileServer::intercept(Interception interception) {
    const std::lock_guard lock(mutex_);
    interception_ = std::move(interception);
}

bool FileServer::answer(const wire::Packet& packet) {
    if (packet.kind != PacketKind::fileRequest) return false;
    const bool binary = offer_.binaryVersion == USBFileWire::version;
    const auto request = USBFileWire::decodeMessage<drive::USBFileRequest>(packet.payload, binary);
    std::optional<drive::USBFileResponse> response;
    {
        // Held while the interception runs, so intercept() waits for a call in progress, and an
        // interception must not call intercept() itself.
        const std::lock_guard lock(mutex_);
        if (interception_) response = interception_(request);
    }
    if (!response) response = folder_.execute(request);
    wire_.load()->send(PacketKind::fileResponse, USBFileWire::encodeMessage(*response, binary));
    return true;
}

std::optional<Path> mountedDrive() {
    const std::filesystem::directory_iterator mounts(Path(environmentValue("XDG_RUNTIME_DIR")) / "gvfs");
    return mounts == end(mounts) ? std::nullopt : std::optional(mounts->path());
}

}  // namespace wendrel::test

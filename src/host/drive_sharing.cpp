/*
 * Connects the folder that a client shares with a drive mounted on this computer, over a files
 * connection of its own. Share information from the client starts or stops the drive's server;
 * requests leave through `rpc_` as packets, and the responses come back through `receive`. The
 * session's connection serves only to tell the client that the drive was ejected. `attach`
 * installs every handler before it announces that files are ready, and `endFiles` takes the whole
 * arrangement down again.
 */
#include "host/drive_sharing.h"

#include "direct/direct_session.h"
#include "platform/workspace.h"

namespace wendrel::host {
namespace {

using wire::PacketKind;
namespace USBFileWire = drive::USBFileWire;

// Counts bytes, not characters: of Hangul syllables, three bytes each in UTF-8, 170 fit.
constexpr std::size_t longestShareNameBytes = 512;

constexpr wire::Translations stillInUse{"Mac에서 USB 파일을 사용하는 앱을 닫은 뒤 공유를 해제하세요.",
                                        "Close apps using USB files on the Mac before stopping sharing.",
                                        "共有を停止する前に、MacでUSBファイルを使用しているアプリを閉じてください。",
                                        "停止共享前，请关闭 Mac 上正在使用 USB 文件的应用。"};
constexpr wire::Translations notMountedYet{"공유 드라이브 연결을 기다려 주세요.",
                                           "Wait for the shared drive to connect.",
                                           "共有ドライブの接続をお待ちください。", "请等待共享驱动器连接。"};
constexpr wire::Translations ejectNotSent{"공유 드라이브를 꺼냈습니다. 연결한 기기의 공유 종료는 확인하지 못했습니다.",
                                          "Drive ejected. Could not confirm sharing stopped on the connected device.",
                                          "ドライブを取り出しました。接続先での共有終了は確認できませんでした。",
                                          "驱动器已推出，未能确认已在连接的设备上停止共享。"};

}  // namespace

// `server_` is built around `rpc_`, which must therefore stay declared ahead of it in the class.
DriveSharing::DriveSharing(const HostContext& context)
    : context_(context),
      server_(context.queue, rpc_,
              {context.desktop.driveMounter, context.desktop.localHostNames, context.desktop.fileProgress}) {
    server_.onStatus = [this](const auto& problem) { context_.state.usbError = problem; };
    server_.onProgress = [this](const auto& progress) { context_.state.sharedFileProgress = progress; };
    server_.onEject = [this](const Uuid& id) { sharedDriveEjected(id); };
}

void DriveSharing::attach(const std::shared_ptr<admission::ClientConnection>& connection,
                          std::shared_ptr<wire::WireConnection> session, std::weak_ptr<direct::DirectSession> link) {
    // Has to run before `filePeer_` is replaced, since it abandons whatever connection is held
    // there.
    endFiles();
    filePeer_ = connection;
    session_ = std::move(session);
    connection->keepOpen();
    connection->onClose = [this] { endFiles(); };
    connection->onPacket = [this](const wire::Packet& packet) { receive(packet); };

    // The link is held weakly, so this handler does not keep a direct session alive after its
    // owner lets go.
    rpc_.governor().onRateChange = [this, link = std::move(link)](std::int64_t bytesPerSecond) {
        filePeer_->wire()->setBulkRate(static_cast<double>(bytesPerSecond));
        if (const auto direct = link.lock()) direct->setFileTransferRate(bytesPerSecond);
    };
    rpc_.governor().reset();
    // Reads `filePeer_` and `rpc_.binary` at the time of each request, so requests may be sent
    // only while a connection is attached.
    rpc_.send = [this](const drive::USBFileRequest& request) {
        return filePeer_->wire()->send(PacketKind::fileRequest, USBFileWire::encodeRequest(request, rpc_.binary));
    };
    // Comes last, because the client may answer with its share at once.
    connection->wire()->sendJSON(PacketKind::fileReady, USBFileWire::Capabilities());
}

void DriveSharing::endFiles() {
    server_.stop();
    rpc_.cancel();
    rpc_.governor().onRateChange = nullptr;
    // Moving the pointer out first leaves `filePeer_` empty, so a nested call through `onClose`
    // finds nothing to abandon, and the connection lives until this block ends.
    if (const auto ended = std::move(filePeer_)) ended->abandon();
    session_.reset();
    clearShare();
}

void DriveSharing::receive(const wire::Packet& packet) {
    if (packet.kind == PacketKind::fileShareInfo) {
        // A share that cannot be decoded or has too long a name is ignored, and the current one
        // stays.
        const auto share = decodeJson<drive::USBShareInfo>(packet.payload);
        if (share && share->name.size() <= longestShareNameBytes) receiveShare(*share);
    } else if (packet.kind == PacketKind::fileResponse) {
        try {
            rpc_.receive(USBFileWire::response(packet.payload, rpc_.binary));
        } catch (const Error&) {
            // There is no telling which request it was for, so that one times out.
        }
    }
}

void DriveSharing::receiveShare(const drive::USBShareInfo& share) {
    // Set before the server starts, so that its first request already has the encoding that the
    // client understands.
    rpc_.binary = share.binaryVersion == USBFileWire::version;
    if (!share.active) {
        server_.stop();
        return clearShare();
    }
    context_.state.usbError = std::nullopt;
    context_.state.sharedUSB = share;
    server_.start(share);
}

void DriveSharing::sharedDriveEjected(const Uuid& id) {
    HostState& state = context_.state;
    // A late notice about a share that has since been replaced must not clear the new one.
    if (!state.sharedUSB() || state.sharedUSB()->id != id) return;
    clearShare();
    if (!state.connected() || state.disconnectingSession()) return;

    // The packet carries the menu's visibility too, so the current value is repeated, or true when
    // it is unknown.
    const wire::SessionMenuState request{.showMenu = state.remoteMenuVisible().value_or(true), .stopUSBShare = true};
    if (!session_->sendJSON(PacketKind::sessionMenu, request)) state.usbError = ejectNotSent.in(state.clientLanguage());
}

// Erases the error as well, so a message about the end of a share has to be set after this call.
void DriveSharing::clearShare() {
    context_.state.sharedUSB = std::nullopt;
    context_.state.sharedFileProgress = std::nullopt;
    context_.state.usbError = std::nullopt;
}

// Returns at once. `commands_` is the last member, so it is destroyed before the server that its
// tasks use.
void DriveSharing::stopUSBShare(std::function<void()> askClient) {
    commands_.spawn(unmountThen(std::move(askClient)));
}

// The callback is taken by value because it has to outlast the wait for the unmount. It does not
// run if the drive is still in use.
Task<> DriveSharing::unmountThen(std::function<void()> askClient) {
    const bool unmounted = co_await server_.unmountSafely();
    if (unmounted) co_return askClient();
    context_.state.usbError = stillInUse.in(context_.state.clientLanguage());
}

void DriveSharing::openSharedUSB() {
    commands_.spawn(openWhenConfirmed());
}

Task<> DriveSharing::openWhenConfirmed() {
    const std::optional<std::string> path = co_await server_.confirmedPath();
    if (path) {
        context_.desktop.workspace->open(*path);
    } else {
        context_.state.usbError = wire::L(notMountedYet);
    }
}

void DriveSharing::addMetrics(diagnostics::MetricNumbers& numbers) const {
    using enum diagnostics::StreamDiagnosticMetric;
    set(numbers, fileQueuedBytes, filePeer_ ? filePeer_->wire()->queuedByteCount() : 0);
    set(numbers, fileRateBPS, rpc_.governor().rate());
    set(numbers, filePendingRequests, rpc_.pendingCount());
    set(numbers, fileWrittenBytes, rpc_.writtenBytes());
    set(numbers, fileReadBytes, rpc_.readBytes());
    set(numbers, fileBinaryActive, rpc_.binary);
}

}  // namespace wendrel::host

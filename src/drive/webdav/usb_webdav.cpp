#include "drive/webdav/usb_webdav.h"

#include <fmt/core.h>

#include "drive/webdav/share_server.h"
#include "wire/language.h"

namespace wendrel::drive {
namespace {

bool isHostLabel(std::string_view name) {
    constexpr std::size_t longestLabel = 63;
    constexpr std::string_view allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-";
    return !name.empty() && name.size() <= longestLabel && name.find_first_not_of(allowed) == name.npos;
}

}  // namespace

// The blocking side of the mount. Used on the mount queue only.
class USBWebDAV::Volume {
public:
    Volume(DrivePlatform platform, std::string serverName)
        : platform_(std::move(platform)), serverName_(std::move(serverName)) {}

    // The mount point, or nothing when the drive was gone again before it was watched.
    std::optional<std::string> mount(std::uint16_t port, const std::string& root, const std::string& password,
                                     std::function<void()> onUnmount) {
        path_ = platform_.mounter->mount(fmt::format("http://{}:{}{}", host(), port, root), std::string(driveUser),
                                         password);
        watcher_ = platform_.mounter->watch(*path_, std::move(onUnmount));
        return confirmedPath();
    }

    std::optional<std::string> confirmedPath() const {
        return path_ && platform_.mounter->isMountedDrive(*path_) ? path_ : std::nullopt;
    }

    bool unmount() {
        if (path_ && !platform_.mounter->unmount(*path_)) return false;
        forget();
        return true;
    }

    // A drive with open files stays, though nothing serves it any more.
    void abandon() {
        unmount();
        forget();
    }

private:
    std::string host() {
        if (!(localName_ && localName_->active()) && isHostLabel(serverName_)) {
            localName_ = platform_.hostNames->registerLoopbackName(serverName_ + ".local");
        }
        return localName_ && localName_->active() ? serverName_ + ".local" : "127.0.0.1";
    }

    void forget() {
        watcher_.reset();
        path_.reset();
    }

    DrivePlatform platform_;
    std::string serverName_;
    // Kept from one share to the next.
    std::unique_ptr<platform::LocalHostName> localName_;
    std::optional<std::string> path_;
    Handle watcher_;
};

USBWebDAV::USBWebDAV(QueuePtr queue, USBFileRPC& rpc, DrivePlatform platform, std::string serverName)
    : queue_(std::move(queue)),
      rpc_(rpc),
      platform_(std::move(platform)),
      volume_(std::make_shared<Volume>(platform_, std::move(serverName))) {}

USBWebDAV::~USBWebDAV() {
    endServing();
    mountQueue_->perform([] {});
}

void USBWebDAV::start(const USBShareInfo& share) {
    stop();
    try {
        server_ = std::make_unique<ShareServer>(queue_, rpc_, share, platform_.fileProgress,
                                                [this](const auto& progress) { notify(onProgress, progress); });
    } catch (const Error& error) {
        return notify(onStatus, error.what());
    }
    server_->onListenerFailure = [this] {
        notify(onStatus, wire::L("USB 파일 공유를 시작하지 못했습니다.", "Could not start USB file sharing.",
                                 "USBファイル共有を開始できません。", "无法启动 USB 文件共享。"));
    };
    mounting_.spawn(mount());
}

void USBWebDAV::stop() {
    endServing();
    notify(onProgress, std::nullopt);
}

void USBWebDAV::endServing() {
    if (!server_) return;
    generation_ = Uuid::random();
    watching_.renew();
    mounting_.cancel();
    server_.reset();
    mountQueue_->post([volume = volume_] { volume->abandon(); });
}

Task<> USBWebDAV::mount() {
    ServedShare& share = server_->share();
    const std::function<void()> onUnmount = postingTo(queue_, watching_.guard([this] { volumeUnmounted(); }));
    const auto mounted = runOn(*mountQueue_, [volume = volume_, port = server_->port(),
                                              root = share.paths.href({}, true), password = share.password,
                                              onUnmount] { return volume->mount(port, root, password, onUnmount); });
    try {
        share.mountedPath = co_await mounted;
    } catch (const Error& error) {
        co_return notify(onStatus,
                         wire::L("Finder에 USB 공유를 연결하지 못했습니다: ", "Could not mount USB share in Finder: ",
                                 "FinderにUSB共有をマウントできません: ", "无法在 Finder 中挂载 USB 共享：") +
                             error.what());
    }
    if (!share.mountedPath) co_return volumeUnmounted();
    notify(onStatus, std::nullopt);
}

void USBWebDAV::volumeUnmounted() {
    if (unmounting_ > 0) return;
    const Uuid shareID = server_->share().info.id;
    stop();
    notify(onEject, shareID);
}

Task<bool> USBWebDAV::unmountSafely() {
    if (!mountedPath()) co_return true;
    const Uuid generation = generation_;
    ++unmounting_;
    const Handle done([this] { --unmounting_; });
    const auto unmounting = runOn(*mountQueue_, [volume = volume_] { return volume->unmount(); });
    const bool unmounted = co_await unmounting;
    if (unmounted && generation == generation_) {
        server_->share().mountedPath.reset();
        // The watcher's word of this unmount may still be on its way.
        watching_.renew();
    }
    co_return unmounted;
}

std::optional<std::string> USBWebDAV::mountedPath() const {
    return server_ ? server_->share().mountedPath : std::nullopt;
}

Task<std::optional<std::string>> USBWebDAV::confirmedPath() {
    if (!mountedPath()) co_return std::nullopt;
    const auto confirming = runOn(*mountQueue_, [volume = volume_] { return volume->confirmedPath(); });
    co_return co_await confirming;
}

}  // namespace wendrel::drive

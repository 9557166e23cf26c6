// Shows the client's folder as a drive: a WebDAV server on the loopback address, and its mount. Main queue only.
//
// The main queue serves the mount, so it must never touch it: whatever does runs on a queue of its own, in order.
// That order is also what unmounts a drive whose share was stopped while it was still being mounted.
#pragma once

#include "drive/file_rpc.h"
#include "platform/shared_drive.h"

namespace wendrel::drive {

class ShareServer;

struct DrivePlatform {
    std::shared_ptr<platform::DriveMounter> mounter;
    std::shared_ptr<platform::LocalHostNames> hostNames;
    std::shared_ptr<platform::FileProgressDisplay> fileProgress;
};

class USBWebDAV {
public:
    USBWebDAV(QueuePtr queue, USBFileRPC& rpc, DrivePlatform platform, std::string serverName = "Wendrel");
    // Waits until the drive is unmounted.
    ~USBWebDAV();

    // A problem to show, or nothing once the drive is mounted.
    std::function<void(const std::optional<std::string>&)> onStatus;
    std::function<void(const std::optional<USBTransferProgress>&)> onProgress;
    // Somebody else has unmounted the drive, and the server has stopped.
    std::function<void(const Uuid& shareID)> onEject;

    // Replaces whatever was served before.
    void start(const USBShareInfo& share);
    // Unmounts in the background.
    void stop();
    // False while files on the drive are open. The server keeps running either way.
    Task<bool> unmountSafely();

    std::optional<std::string> mountedPath() const;
    // The same, if the system confirms it.
    Task<std::optional<std::string>> confirmedPath();

private:
    class Volume;

    Task<> mount();
    void volumeUnmounted();
    void endServing();

    QueuePtr queue_;
    USBFileRPC& rpc_;
    DrivePlatform platform_;
    std::shared_ptr<Volume> volume_;
    QueuePtr mountQueue_ = makeThreadQueue("app.wendrel.drive.mount");
    std::unique_ptr<ShareServer> server_;
    // How many calls of `unmountSafely` are under way. What they unmount is not ejected.
    int unmounting_ = 0;
    // Renewed whenever serving ends.
    Uuid generation_;
    Lifetime watching_;
    TaskScope mounting_{queue_};
};

}  // namespace wendrel::drive

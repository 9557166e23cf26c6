// The folder that the session's client shares: its files connection, the drive that shows it, and the commands
// around that drive.
#pragma once

#include "admission/client_connection.h"
#include "diagnostics/metric.h"
#include "drive/webdav/usb_webdav.h"
#include "host/host_context.h"

namespace wendrel::direct {
class DirectSession;
}

namespace wendrel::host {

class DriveSharing {
public:
    explicit DriveSharing(const HostContext& context);

    // Replaces an earlier files connection. `link` is the direct link that this one came over, if any.
    void attach(const std::shared_ptr<admission::ClientConnection>& connection,
                std::shared_ptr<wire::WireConnection> session, std::weak_ptr<direct::DirectSession> link);
    void endFiles();

    // `askClient` runs once the drive is unmounted. The share ends when the client withdraws it.
    void stopUSBShare(std::function<void()> askClient);
    void openSharedUSB();
    Task<bool> unmountSafely() { return server_.unmountSafely(); }

    void observe(const drive::LinkObservation& link) { rpc_.governor().observe(link); }
    void addMetrics(diagnostics::MetricNumbers& numbers) const;

private:
    void receive(const wire::Packet& packet);
    void receiveShare(const drive::USBShareInfo& share);
    void sharedDriveEjected(const Uuid& id);
    void clearShare();
    Task<> unmountThen(std::function<void()> askClient);
    Task<> openWhenConfirmed();

    HostContext context_;
    drive::USBFileRPC rpc_{context_.queue};
    drive::USBWebDAV server_;
    std::shared_ptr<admission::ClientConnection> filePeer_;
    std::shared_ptr<wire::WireConnection> session_;
    TaskScope commands_{context_.queue};
};

}  // namespace wendrel::host

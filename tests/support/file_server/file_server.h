// A client that shares a folder, the way that docs/protocol/files.md says. It answers on its connection's thread.
#pragma once

#include "support/file_server/served_folder.h"
#include "support/session/session_client.h"

namespace wendrel::test {

drive::USBShareInfo shareOffer(const std::string& name = "Documents", bool binary = true);

class FileServer {
public:
    // Opens the files connection and makes the offer. Throws Refused.
    FileServer(SessionClient& client, const Path& folder, drive::USBShareInfo offer = shareOffer());

    ControlClient& connection() { return *connection_; }
    void withdraw();

private:
    bool answer(const wire::Packet& packet);

    const drive::USBShareInfo offer_;
    ServedFolder folder_;
    std::atomic<wire::WireConnection*> wire_ = nullptr;
    std::unique_ptr<ControlClient> connection_;
};

// Where the private desktop has the shared drive mounted. Looking does not touch the drive; using it does, and so
// must not happen on the thread of a host in the same process.
std::optional<Path> mountedDrive();

}  // namespace wendrel::test

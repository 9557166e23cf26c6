// A client that shares a folder, the way that docs/protocol/files.md says. It answers on its connection's thread.
#pragma once

#include "support/file_server/served_folder.h"
#include "support/session/session_client.h"

namespace wendrel::test {

drive::USBShareInfo shareOffer(const std::string& name = "Documents", bool binary = true);

class FileServer {
public:
    using Interception = std::function<std::optional<drive::USBFileResponse>(const drive::USBFileRequest&)>;

    // Opens the files connection and makes the offer. Throws Refused.
    FileServer(SessionClient& client, const Path& folder, drive::USBShareInfo offer = shareOffer(),
               NameCase names = NameCase::exact);

    ControlClient& connection() { return *connection_; }
    void withdraw();
    // From now on, gives the answer to a request in place of the folder, or nothing to leave it to the folder.
    // Called on the connection's thread.
    void intercept(Interception interception);

private:
    bool answer(const wire::Packet& packet);

    const drive::USBShareInfo offer_;
    ServedFolder folder_;
    std::mutex mutex_;
    Interception interception_;
    std::atomic<wire::WireConnection*> wire_ = nullptr;
    std::unique_ptr<ControlClient> connection_;
};

// Where the private desktop has the shared drive mounted. Looking does not touch the drive; using it does, and so
// must not happen on the thread of a host in the same process.
std::optional<Path> mountedDrive();

}  // namespace wendrel::test

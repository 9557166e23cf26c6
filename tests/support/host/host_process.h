// The real program, on the private desktop.
#pragma once

#include "platform/user_defaults.h"
#include "support/client/control_client.h"
#include "support/commands.h"

namespace wendrel::test {

// The settings that the program will read.
platform::UserDefaults hostDefaults();

// Puts a device into the registry and the keyring, as a registration would have. Only the window ever shows a
// pairing code, so this is how a test gets in without one. Throws anywhere but on the private desktop.
identity::DeviceCredential plantDevice(const ClientIdentity& client = {});

// The files of the private desktop, its keyring aside, that contain the text: one path a line.
std::string plainFilesHolding(const std::string& text);

// Keeps the host from opening that port.
FileDescriptor occupyUdpPort(std::uint16_t port);

class HostProcess : public BackgroundCommand {
public:
    static inline const wire::RemoteEndpoint endpoint{"127.0.0.1"};

    // Returns once it listens.
    explicit HostProcess(std::vector<std::string> environment = {},
                         const std::string& program = builtProgram("wendrel-host"));

    // Quits it by the orderly path and gives its exit status, which is 0 unless a sanitizer has found something.
    std::optional<int> quit();

    std::size_t descriptors() { return countEntries("fd"); }
    std::size_t threads() { return countEntries("task"); }
    double residentMegabytes();

private:
    Path processFile(const char* name);
    std::size_t countEntries(const char* folder);
};

}  // namespace wendrel::test

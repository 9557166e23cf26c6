/*
 * Prepares the private desktop's stored state for a host and runs the host as a child process.
 * plantDevice() records a device in the defaults, the registry and the keyring, and returns the
 * matching credential. The HostProcess constructor returns only once the process is listening, so
 * a test can connect straight away. That check and the later measurements read the process's files
 * under /proc.
 */
#include "support/host/host_process.h"

#include <fmt/format.h>

#include "admission/device_authority.h"
#include "base/text.h"
#include "platform/bundle.h"
#include "platform/linux/secret_service.h"
#include "platform/linux/xdg.h"

namespace wendrel::test {
namespace {

// Asks the kernel instead of connecting, which would count as a waiting client.
bool isListening(const Path& table, std::uint16_t port) {
    constexpr std::string_view listenState = " 0A ";
    const std::string sockets = readFile(table).value_or("");
    for (const std::string_view line : split(sockets, '\n')) {
        // The table has ports as four hexadecimal digits, so 49500 is sought as ":C15C ", and 0A
        // is the listening state. A listening socket's remote port is 0, so a match on such a line
        // is its local port. An unreadable table counts as not listening.
        if (line.find(fmt::format(":{:04X} ", port)) != line.npos && line.find(listenState) != line.npos) return true;
    }
    return false;
}

}  // namespace

platform::UserDefaults hostDefaults() {
    // Keeps a test from writing into the settings of the person who runs it.
    if (environmentValue("WENDREL_PRIVATE_DESKTOP") != "1") throw std::runtime_error("This needs scripts/desktop.");
    return platform::UserDefaults(platform::xdgFolders().defaultsFile(platform::Bundle::identifier));
}

identity::DeviceCredential plantDevice(const ClientIdentity& client) {
    platform::UserDefaults defaults = hostDefaults();
    // Keeps an ID that is already stored, so credentials planted one after another name the same
    // host.
    const Uuid hostID = defaults.get<Uuid>("wendrel.deviceID").value_or(Uuid::random());
    defaults.set("wendrel.deviceID", hostID);

    const identity::DeviceCredential credential{
        hostID, Uuid::random(), identity::DeviceAuthentication::random(identity::DeviceCredential::secretSize)};
    const auto keyring = platform::makeSecretServiceKeyStore();
    admission::DeviceAuthority registry(
        admission::DeviceAuthority::standardFile(platform::xdgFolders().applicationSupport),
        admission::DeviceKeys::in(identity::DeviceSecrets(*keyring)));
    registry.add({credential.id, client.clientID, client.name, client.model, systemDate()}, credential.secret);
    return credential;
}

std::string plainFilesHolding(const std::string& text) {
    const platform::Folders folders = platform::xdgFolders();
    // Lists only file names and skips unreadable files silently. The text is matched literally,
    // and -e lets it begin with a dash. The keyrings folder is left out, so an empty result means
    // the text was not found elsewhere in these folders.
    return runCommand({"grep", "-rlsF", "--exclude-dir=keyrings", "-e", text, environmentValue("HOME"),
                       environmentValue("TMPDIR"), folders.configuration, folders.applicationSupport, folders.caches,
                       folders.runtime})
        .output;
}

// The port stays taken for as long as the caller keeps the descriptor.
FileDescriptor occupyUdpPort(std::uint16_t port) {
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const SocketAddress address = SocketAddress::parse("0.0.0.0", port).value();
    checked(::bind(socket.get(), address.data(), address.size()), "bind");
    return socket;
}

HostProcess::HostProcess(std::vector<std::string> environment, const std::string& program)
    : BackgroundCommand({program}, {}, std::move(environment)) {
    const auto listens = [this] {
        // An IPv6 socket that also accepts IPv4 appears only in tcp6, so both tables are read.
        return isListening(processFile("net/tcp6"), endpoint.port) ||
               isListening(processFile("net/tcp"), endpoint.port);
    };
    // Also stops waiting when the process exits, so a crash at startup fails at once. The second
    // look at running() tells that exit from success.
    if (!waitUntil([&] { return !process().running() || listens(); }) || !process().running()) {
        throw std::runtime_error("The host did not start.");
    }
}

std::optional<int> HostProcess::quit() {
    process().terminate();
    return process().wait(patience);
}

double HostProcess::residentMegabytes() {
    const std::string pages = readFile(processFile("statm")).value_or("");
    // The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes give
    // about 104.9, in millions of bytes.
    return static_cast<double>(parseInteger<long>(split(pages, ' ').at(1)).value() * ::sysconf(_SC_PAGESIZE)) / 1e6;
}

Path HostProcess::processFile(const char* name) {
    return Path("/proc") / std::to_string(process().id()) / name;
}

std::size_t HostProcess::countEntries(const char* folder) {
    return std::distance(std::filesystem::directory_iterator(processFile(folder)), {});
}

}  // namespace wendrel::test

/*
 * Settles by a file lock which launch runs: the one that gets the lock listens on a local socket,
 * and a later one sends its launch there and waits for a one-byte answer. claimSingleInstance
 * tries both in turn until one works or patience runs out. The socket exists from construction,
 * but connections are accepted only once serve has set the watch; each then gets a task of its
 * own.
 */
#include "platform/linux/single_instance.h"

#include <thread>

#include <poll.h>
#include <sys/socket.h>

#include "base/task.h"
#include "platform/linux/local_socket.h"

namespace wendrel::platform {
namespace {

// A launch is one message: this mark, then the address if there is one. The answer is the mark alone.
constexpr char launchMark = 'L';
constexpr std::size_t maximumMessageSize = 65'536;
constexpr Seconds retryInterval = 20ms;

class LockedInstance final : public SingleInstance {
public:
    LockedInstance(FileDescriptor lock, const sockaddr_un& address)
        : lock_(std::move(lock)), listener_(listenLocally(address)) {}

    void serve(QueuePtr queue, LaunchHandler onLaunch) override {
        onLaunch_ = std::move(onLaunch);
        launches_.emplace(queue);
        accepting_ = queue->watch(listener_.get(), Readiness::readable, [this] {
            if (FileDescriptor socket = acceptLocally(listener_.get())) launches_->spawn(takeOver(std::move(socket)));
        });
    }

private:
    Task<> takeOver(FileDescriptor socket) {
        co_await whenReady(socket.get(), Readiness::readable);
        std::string message(maximumMessageSize, '\0');
        // With MSG_TRUNC, recv reports the whole length even when the buffer holds less, so an
        // oversized message is dropped, not opened as a shortened address.
        const ssize_t size = recv(socket.get(), message.data(), message.size(), MSG_TRUNC);
        if (size <= 0 || std::cmp_greater(size, message.size()) || message[0] != launchMark) co_return;
        send(socket.get(), &launchMark, 1, MSG_NOSIGNAL);
        // Size 1 is the mark alone; "Labc" has size 4 and passes on "abc".
        onLaunch_(size > 1 ? std::optional(message.substr(1, size - 1)) : std::nullopt);
    }

    // Destroyed in reverse: the watch, the tasks, the handler they call, the listener, and last
    // the lock, so no successor gets the lock while this listener is open.
    FileDescriptor lock_, listener_;
    LaunchHandler onLaunch_;
    std::optional<TaskScope> launches_;
    Watch accepting_;
};

bool handOver(const sockaddr_un& address, const std::string& message, Uptime deadline) {
    const FileDescriptor socket = connectLocally(address);
    if (!socket || send(socket.get(), message.data(), message.size(), MSG_NOSIGNAL) < 0) return false;
    pollfd answer{.fd = socket.get(), .events = POLLIN};
    // A deadline already past gives 0; a negative timeout would wait without end.
    poll(&answer, 1, static_cast<int>(std::max(milliseconds(deadline - systemUptime()), 0.0)));
    char mark = 0;
    // A holder that closes without answering gives 0, which sends the caller back to the lock.
    return recv(socket.get(), &mark, 1, 0) == 1;
}

}  // namespace

std::unique_ptr<SingleInstance> claimSingleInstance(const Folders& folders, const std::optional<std::string>& address,
                                                    Seconds patience) {
    const Path folder = folders.runtime / "wendrel";
    makePrivateFolder(folder);
    const sockaddr_un socketAddress = localAddress(folder / "instance");
    const std::string message = launchMark + address.value_or("");
    if (message.size() > maximumMessageSize) throw posixError(EMSGSIZE, "The address to open");

    // The holder of the lock may not be listening yet, or may be on its way out.
    const Uptime deadline = systemUptime() + patience;
    do {
        if (FileDescriptor lock = lockFile(folder / "instance.lock")) {
            return std::make_unique<LockedInstance>(std::move(lock), socketAddress);
        }
        if (handOver(socketAddress, message, deadline)) return nullptr;
        std::this_thread::sleep_for(retryInterval);
    } while (systemUptime() < deadline);
    throw Error("Instance", 1, "Wendrel Host is already running, but does not answer.");
}

}  // namespace wendrel::platform

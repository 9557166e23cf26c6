#include "platform/linux/local_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "base/error.h"

namespace wendrel::platform {
namespace {

FileDescriptor makeSocket() {
    return FileDescriptor(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

FileDescriptor ifPeerIsThisUser(FileDescriptor socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) return {};
    return socket;
}

}  // namespace

sockaddr_un localAddress(const Path& path) {
    sockaddr_un address{.sun_family = AF_UNIX};
    if (path.native().size() >= sizeof address.sun_path) throw posixError(ENAMETOOLONG, path.native());
    path.native().copy(address.sun_path, path.native().size());
    return address;
}

FileDescriptor listenLocally(const sockaddr_un& address) {
    FileDescriptor listener = makeSocket();
    checked(listener.get(), "socket");
    unlink(address.sun_path);
    checked(bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), address.sun_path);
    checked(chmod(address.sun_path, S_IRUSR | S_IWUSR), address.sun_path);
    checked(listen(listener.get(), SOMAXCONN), address.sun_path);
    return listener;
}

FileDescriptor lockFile(const Path& path) {
    FileDescriptor file(checked(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR), path.native()));
    if (flock(file.get(), LOCK_EX | LOCK_NB) == 0) return file;
    if (errno != EWOULDBLOCK) throw posixError(errno, path.native());
    return {};
}

FileDescriptor acceptLocally(int listener) {
    return ifPeerIsThisUser(FileDescriptor(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)));
}

FileDescriptor connectLocally(const sockaddr_un& address) {
    FileDescriptor socket = makeSocket();
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return ifPeerIsThisUser(std::move(socket));
}

}  // namespace wendrel::platform

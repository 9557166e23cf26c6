// Unix sockets between the processes of one user. They carry whole messages and never block.
#pragma once

#include <sys/un.h>

#include "base/files.h"

namespace wendrel::platform {

// These throw a POSIX Error.
sockaddr_un localAddress(const Path& path);
// Replaces a socket that was left at that address, so the caller holds the lock that goes with it.
FileDescriptor listenLocally(const sockaddr_un& address);
// Holds the lock on that file until it is closed or the process ends. Empty when another has it.
FileDescriptor lockFile(const Path& path);

// Both are empty when nobody is there, or when it is another user.
FileDescriptor acceptLocally(int listener);
FileDescriptor connectLocally(const sockaddr_un& address);

}  // namespace wendrel::platform

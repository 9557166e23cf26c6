#pragma once

#include "base/files.h"

namespace wendrel::platform {

// Where this user's files belong. None of the folders need exist yet.
struct Folders {
    Path configuration;
    Path applicationSupport;
    Path caches;
    // Private to the user, and gone after logging out: for sockets and locks.
    Path runtime;

    // The file of one domain of user defaults.
    Path defaultsFile(std::string_view domain) const {
        return configuration / "wendrel" / (std::string(domain) + ".json");
    }
};

}  // namespace wendrel::platform

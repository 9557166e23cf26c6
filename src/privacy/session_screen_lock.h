// Locks the screen. Not every desktop can, and a request is not yet a lock: callers watch `isLocked` and ask again.
#pragma once

#include "platform/screen_locker.h"

namespace wendrel::privacy {

class SessionScreenLock {
public:
    explicit SessionScreenLock(platform::ScreenLocker& locker) : locker_(locker) {}

    bool available() const { return locker_.isPresent(); }
    bool isLocked() const { return locker_.isLocked(); }
    bool request() const { return isLocked() || locker_.lock(); }

private:
    platform::ScreenLocker& locker_;
};

}  // namespace wendrel::privacy

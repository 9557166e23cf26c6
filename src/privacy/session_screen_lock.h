// Locks the screen. Not every desktop can, and a request is not yet a lock: callers watch `isLocked` and ask again.
#pragma once

#include "platform/screen_locker.h"

namespace wendrel::privacy {

class SessionScreenLock {
public:
    explicit SessionScreenLock(platform::ScreenLocker& locker) : locker_(locker) {}

    bool available() const { return locker_.isPresent(); }
    bool isLocked() const { return locker_.isLocked(); }
    // Asks even when the screen seems locked: some screen savers call themselves active while they only blank it.
    bool request() const { return locker_.lock() || isLocked(); }

private:
    platform::ScreenLocker& locker_;
};

}  // namespace wendrel::privacy

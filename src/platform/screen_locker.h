// The desktop's screen lock. Any thread may call, and every call is bounded in time.
#pragma once

namespace wendrel::platform {

class ScreenLocker {
public:
    virtual ~ScreenLocker() = default;

    // Whether anything is there to act on `lock` and to confirm it afterwards.
    virtual bool isPresent() = 0;
    // False also when nobody can tell.
    virtual bool isLocked() = 0;
    // Whether the request went out. The lock itself follows later.
    virtual bool lock() = 0;
};

}  // namespace wendrel::platform

// Keeps the computer and its displays awake. Calls may wait for system services, so they belong on a queue of their
// own; only `displayIsAsleep` is quick and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace wendrel::platform {

class PowerManager {
public:
    // Lets go of whatever is still held.
    virtual ~PowerManager() = default;

    virtual void preventIdleSleep(const std::string& reason) = 0;
    virtual void allowIdleSleep() = 0;

    // Wakes the displays and keeps them on until the release, however often it is declared. 0 on success.
    virtual std::int32_t declareUserActivity(const std::string& name) = 0;
    virtual void releaseUserActivity() = 0;

    virtual bool displayIsAsleep() = 0;
};

}  // namespace wendrel::platform

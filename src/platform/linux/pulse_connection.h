// A connection to the sound server, with a thread that runs its callbacks. Everything below `lock`, and every
// libpulse call on the context or its streams, needs the lock held; callbacks run with it held and must not wait.
// For source files of this folder only.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <pulse/pulseaudio.h>

#include "base/clock.h"

namespace wendrel::platform {

class PulseConnection {
public:
    // A server that hangs must not hang us.
    static constexpr Seconds patience = 2s;

    explicit PulseConnection(std::string clientName);
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    // Without the lock held.
    ~PulseConnection();

    // For std::lock_guard.
    void lock();
    void unlock();

    // True when connected, after connecting afresh if need be. It never starts a server.
    bool connect();
    bool connected() const;
    // Another one after each reconnection; streams and subscriptions do not carry over.
    pa_context* context() const { return context_; }

    // Takes over an operation, which may be null, and says whether it completed. Its callback is never called
    // after this returns, so it may point at local variables.
    bool await(pa_operation* operation);
    // Lets the callbacks run until `done` holds, for `patience` at most. It is asked again after each `wake`.
    bool waitUntil(const std::function<bool()>& done);
    void wake();

    // Called on the connection's thread when the server goes away.
    std::function<void()> onLost;

private:
    void disconnect();
    void stateChanged();

    std::string clientName_;
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    bool wasReady_ = false;
};

}  // namespace wendrel::platform

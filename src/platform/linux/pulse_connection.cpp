#include "platform/linux/pulse_connection.h"

#include <stdexcept>
#include <utility>

namespace wendrel::platform {

PulseConnection::PulseConnection(std::string clientName)
    : clientName_(std::move(clientName)), loop_(pa_threaded_mainloop_new()) {
    if (loop_ && pa_threaded_mainloop_start(loop_) == 0) return;
    if (loop_) pa_threaded_mainloop_free(loop_);
    throw std::runtime_error("could not start the sound server's thread");
}

PulseConnection::~PulseConnection() {
    {
        const std::lock_guard guard(*this);
        disconnect();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::lock() {
    pa_threaded_mainloop_lock(loop_);
}

void PulseConnection::unlock() {
    pa_threaded_mainloop_unlock(loop_);
}

bool PulseConnection::connected() const {
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::connect() {
    // Waiting lets go of the lock, so another thread may be halfway through connecting: join it.
    const auto underWay = [this] { return context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); };
    if (!underWay()) {
        disconnect();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName_.c_str());
        if (!context_) return false;
        pa_context_set_state_callback(
            context_, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->stateChanged(); }, this);
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    }
    if (!waitUntil([&] { return connected() || !underWay(); })) disconnect();
    return connected();
}

void PulseConnection::disconnect() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(std::exchange(context_, nullptr));
    wasReady_ = false;
}

void PulseConnection::stateChanged() {
    wake();
    if (std::exchange(wasReady_, connected()) && !connected() && onLost) onLost();
}

bool PulseConnection::await(pa_operation* operation) {
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* self) { static_cast<PulseConnection*>(self)->wake(); }, this);
    if (!waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; })) {
        pa_operation_cancel(operation);
    }
    const bool completed = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return completed;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done) {
    if (done()) return true;

    struct Deadline {
        PulseConnection* connection;
        bool passed = false;
    } deadline{this};
    const auto expire = [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        auto* expired = static_cast<Deadline*>(data);
        expired->passed = true;
        expired->connection->wake();
    };
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(patience.count() * PA_USEC_PER_SEC));
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_time_event* timer = api->time_new(api, &when, expire, &deadline);

    while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_);
    api->time_free(timer);
    return done();
}

void PulseConnection::wake() {
    pa_threaded_mainloop_signal(loop_, 0);
}

}  // namespace wendrel::platform

// Ownership of GLib's objects, and a thread for the ones that need a main context.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <gio/gio.h>

#include "base/function.h"

namespace wendrel::platform {

struct GlibRelease {
    void operator()(GVariant* value) const { g_variant_unref(value); }
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
    void operator()(char* text) const { g_free(text); }
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes over one reference to a GObject, or to one of the other types above.
template <class Type>
using GlibPtr = std::unique_ptr<Type, GlibRelease>;

// Receives the failure of one call.
class GlibError {
public:
    GlibError() = default;
    GlibError(const GlibError&) = delete;
    GlibError& operator=(const GlibError&) = delete;
    ~GlibError() { g_clear_error(&error_); }

    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    const GError* operator->() const { return error_; }
    const GError* get() const { return error_; }

private:
    GError* error_ = nullptr;
};

// Runs a main context of its own as its thread's default, so that the signals and completions of whatever is
// made in posted work arrive on this thread. Work posted before destruction still runs; destruction waits for it,
// and so must happen on another thread.
class GlibThread {
public:
    explicit GlibThread(const char* name);
    ~GlibThread();

    void post(Work work);
    GMainContext* context() const { return context_.get(); }

private:
    void run();

    GlibPtr<GMainContext> context_{g_main_context_new()};
    std::mutex mutex_;
    std::deque<Work> posted_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace wendrel::platform

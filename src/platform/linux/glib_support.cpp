#include "platform/linux/glib_support.h"

#include <pthread.h>

namespace wendrel::platform {

GlibThread::GlibThread(const char* name) : thread_([this] { run(); }) {
    ::pthread_setname_np(thread_.native_handle(), name);
}

GlibThread::~GlibThread() {
    post([this] { stopping_ = true; });
    thread_.join();
}

void GlibThread::post(Work work) {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
    g_main_context_wakeup(context_.get());
}

void GlibThread::run() {
    g_main_context_push_thread_default(context_.get());
    while (!stopping_) {
        g_main_context_iteration(context_.get(), TRUE);
        std::unique_lock lock(mutex_);
        const std::deque<Work> batch = std::exchange(posted_, {});
        lock.unlock();
        for (const Work& work : batch) work();
    }
    // Lets cancelled operations finish and free themselves.
    while (g_main_context_iteration(context_.get(), FALSE)) continue;
    g_main_context_pop_thread_default(context_.get());
}

}  // namespace wendrel::platform

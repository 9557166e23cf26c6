/*
 * Gives each queue a thread that runs an event loop, to which the queue's operations are passed
 * on. The queue and its thread share ownership of the loop, so it outlives a queue that is
 * destroyed from its own work. Waiting for a result goes through a posted task and its future.
 */
#include "base/queue.h"

#include <future>
#include <thread>

#include <pthread.h>
#include <sys/prctl.h>

#include "base/event_loop.h"

namespace wendrel {
namespace {

void prepareThread(std::string_view name) {
    constexpr std::size_t maximumNameLength = 15;
    // Linux takes at most 15 characters and refuses longer names. "media.video.encoder" becomes
    // "encoder"; without a dot, npos + 1 is 0 and the name is used from its start.
    const std::string shortName(name.substr(name.rfind('.') + 1, maximumNameLength));
    ::pthread_setname_np(::pthread_self(), shortName.c_str());
    // The default slack of 50 µs would blur the pacing of packets.
    ::prctl(PR_SET_TIMERSLACK, 1'000UL);
}

class ThreadQueue final : public Queue {
public:
    explicit ThreadQueue(const std::string& name)
        : thread_([loop = loop_, name] {
              prepareThread(name);
              loop->run();
          }) {}

    ~ThreadQueue() override {
        // Posted, so that it follows earlier work. The raw pointer avoids a loop that owns itself
        // through its own work; the thread's copy keeps it alive.
        loop_->post([loop = loop_.get()] { loop->stop(); });
        // A thread cannot join itself, which happens when its own work drops the last owner.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    void post(Work work) override { loop_->post(std::move(work)); }
    Timer after(Seconds delay, Work work) override { return loop_->after(delay, std::move(work)); }
    Timer every(Seconds interval, Work work) override { return loop_->every(interval, std::move(work)); }
    Watch watch(int descriptor, Readiness readiness, Work work) override {
        return loop_->watch(descriptor, readiness, std::move(work));
    }
    Uptime now() const override { return systemUptime(); }
    Date date() const override { return systemDate(); }
    bool isCurrent() const override { return thread_.get_id() == std::this_thread::get_id(); }

private:
    // Declared before the thread, whose function copies it on construction.
    std::shared_ptr<EventLoop> loop_ = std::make_shared<EventLoop>();
    std::thread thread_;
};

}  // namespace

void Queue::runAndWait(const Work& work) {
    // Waiting here for our own thread would never end.
    if (isCurrent()) return work();
    std::packaged_task<void()> task([&work] { work(); });
    std::future<void> done = task.get_future();
    post(std::move(task));
    // Blocks until the work has run, which is why the task may hold it by reference. An exception
    // from the work is rethrown here.
    done.get();
}

QueuePtr makeThreadQueue(const std::string& name) {
    return std::make_shared<ThreadQueue>(name);
}

}  // namespace wendrel

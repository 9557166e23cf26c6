// The queue that every other one is made of. Its owner turns it: a thread of its own, a program's main
// function, or the interface toolkit, which calls `poll` whenever `descriptor` is readable.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/file_descriptor.h"
#include "base/queue.h"

namespace wendrel {

class EventLoop : public Queue {
public:
    // The loop belongs to the thread that makes it, until another one calls `run`.
    EventLoop();
    ~EventLoop() override;

    void post(Work work) override;
    Timer after(Seconds delay, Work work) override;
    Timer every(Seconds interval, Work work) override;
    Watch watch(int descriptor, Readiness readiness, Work work) override;
    Uptime now() const override { return systemUptime(); }
    Date date() const override { return systemDate(); }
    bool isCurrent() const override { return thread_ == std::this_thread::get_id(); }

    // Turns until `stop` is called.
    void run();
    void stop();
    // Runs what is due, waiting at most `patience` for something to be. Says whether anything ran.
    bool poll(Seconds patience = 0s);
    // Runs until nothing more is ready. An owner does this last, since work left behind may hold the loop itself.
    void settle();
    int descriptor() const { return epoll_.get(); }

protected:
    std::optional<Uptime> nextDeadline() const;
    // Has the kernel wake the loop at that time. A loop with a clock of its own has no use for that.
    virtual void wakeAt(Uptime deadline);

private:
    struct Alarm;
    struct Interest {
        std::shared_ptr<Work> readable, writable;
    };
    using AlarmKey = std::pair<Uptime, std::uint64_t>;

    Timer schedule(Seconds delay, std::optional<Seconds> interval, Work work);
    void insert(std::shared_ptr<Alarm> alarm, Uptime deadline);
    void cancel(Alarm& alarm);
    void setWatcher(int descriptor, Readiness readiness, std::shared_ptr<Work> work, const Work* expected);
    std::weak_ptr<EventLoop> weakSelf();

    bool runWatcher(int descriptor, Readiness readiness);
    bool runDueAlarms();
    bool runPosted();

    FileDescriptor epoll_, wakeUp_, clock_;
    std::atomic<std::thread::id> thread_ = std::this_thread::get_id();
    std::atomic<bool> stopping_ = false;

    // Work is never run or destroyed under this lock: either may call back into the loop.
    mutable std::mutex mutex_;
    std::deque<Work> posted_;
    bool woken_ = false;
    std::map<AlarmKey, std::shared_ptr<Alarm>> alarms_;
    std::uint64_t alarmCount_ = 0;
    std::optional<Uptime> armedFor_;
    std::map<int, Interest> interests_;
};

}  // namespace wendrel

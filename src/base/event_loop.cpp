/*
 * Turns one epoll set into a queue of work: watched descriptors, posted jobs and alarms are run by
 * whichever thread calls `poll`. An eventfd makes the set readable when work is posted, and a
 * timerfd when an alarm may be due, so a single wait covers everything. Each turn runs ready
 * watchers, then posted work, then due alarms. Other threads may add or cancel work because the
 * shared containers are guarded by one mutex, which is released around every callback. Handles
 * refer weakly to the loop and to their work, so they keep neither alive.
 */
#include "base/event_loop.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "base/error.h"

namespace wendrel {
namespace {

// Keeps the wait within an int of milliseconds, 86,400,000 at most, and bounds how far ahead the
// clock is set.
constexpr Seconds longestWait = 24h;

// Reading resets the counter, so the descriptor stops being readable. It serves the timerfd too,
// whose reads are also eight bytes.
void drain(const FileDescriptor& counter) {
    eventfd_t ignored = 0;
    ::eventfd_read(counter.get(), &ignored);
}

}  // namespace

struct EventLoop::Alarm {
    Work work;
    std::optional<Seconds> interval;
    AlarmKey key;
};

// Both counters are non-blocking because a drain may find nothing: a nested turn may have emptied
// the eventfd, or a new setting may have cleared the timer's expiry.
EventLoop::EventLoop()
    : epoll_(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll")),
      wakeUp_(checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd")),
      clock_(checked(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd")) {
    for (int descriptor : {wakeUp_.get(), clock_.get()}) {
        epoll_event event{.events = EPOLLIN, .data = {.fd = descriptor}};
        checked(::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, descriptor, &event), "epoll");
    }
}

EventLoop::~EventLoop() = default;

// `shared_from_this` throws unless a shared pointer owns the loop, so timers and watches cannot be
// made in its constructor.
std::weak_ptr<EventLoop> EventLoop::weakSelf() {
    return std::static_pointer_cast<EventLoop>(shared_from_this());
}

void EventLoop::post(Work work) {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
    // One write covers a burst of posts: `woken_` stays set until `runPosted` has emptied the
    // queue.
    if (!std::exchange(woken_, true)) ::eventfd_write(wakeUp_.get(), 1);
}

Timer EventLoop::after(Seconds delay, Work work) {
    return schedule(delay, std::nullopt, std::move(work));
}

Timer EventLoop::every(Seconds interval, Work work) {
    return schedule(interval, interval, std::move(work));
}

Timer EventLoop::schedule(Seconds delay, std::optional<Seconds> interval, Work work) {
    auto alarm = std::make_shared<Alarm>(Alarm{std::move(work), interval, {}});
    // Holding `pending` across the call delays the alarm's destruction until `cancel` has released
    // the lock.
    Timer timer([loop = weakSelf(), weakAlarm = std::weak_ptr(alarm)] {
        const auto pending = weakAlarm.lock();
        if (const auto owner = loop.lock(); owner && pending) owner->cancel(*pending);
    });
    const std::lock_guard lock(mutex_);
    // A negative delay counts as zero.
    insert(std::move(alarm), now() + (delay > 0s ? delay : Seconds(0)));
    return timer;
}

// Call with the lock held. The running number keeps keys unique, so alarms with equal deadlines
// run in the order they were added. The key is stored in the alarm because a repeating one gets a
// new key each time, and `cancel` must find the latest.
void EventLoop::insert(std::shared_ptr<Alarm> alarm, Uptime deadline) {
    const AlarmKey key = alarm->key = {deadline, ++alarmCount_};
    alarms_.emplace(key, std::move(alarm));
    if (!armedFor_ || deadline < *armedFor_) {
        armedFor_ = deadline;
        wakeAt(deadline);
    }
}

void EventLoop::cancel(Alarm& alarm) {
    const std::lock_guard lock(mutex_);
    // Erases nothing if a one-shot alarm has already been taken out to run. The clock stays armed;
    // at worst the loop wakes once for nothing and arms it again.
    alarms_.erase(alarm.key);
}

void EventLoop::wakeAt(Uptime deadline) {
    // Rounded up, so the clock does not fire before the deadline. An alarm 30 hours away first
    // wakes the loop after 24; `runDueAlarms` finds it not yet due and arms the clock for the
    // rest.
    const auto time = std::chrono::ceil<std::chrono::nanoseconds>(
        std::min(deadline, systemUptime() + longestWait).time_since_epoch());
    const itimerspec setting{.it_value = {time / 1s, (time % 1s).count()}};
    ::timerfd_settime(clock_.get(), TFD_TIMER_ABSTIME, &setting, nullptr);
}

std::optional<Uptime> EventLoop::nextDeadline() const {
    const std::lock_guard lock(mutex_);
    if (alarms_.empty()) return std::nullopt;
    return alarms_.begin()->first.first;
}

Watch EventLoop::watch(int descriptor, Readiness readiness, Work work) {
    auto watcher = std::make_shared<Work>(std::move(work));
    const std::weak_ptr<Work> weakWatcher = watcher;
    setWatcher(descriptor, readiness, std::move(watcher), nullptr);
    return Watch([loop = weakSelf(), descriptor, readiness, weakWatcher] {
        // Besides delaying destruction until after the lock, this reference keeps the address from
        // being reused, so comparing pointers identifies the watcher.
        const auto current = weakWatcher.lock();
        if (const auto owner = loop.lock(); owner && current) {
            owner->setWatcher(descriptor, readiness, nullptr, current.get());
        }
    });
}

// With `expected`, only that watcher is replaced: a handle must not remove its successor.
void EventLoop::setWatcher(int descriptor, Readiness readiness, std::shared_ptr<Work> work, const Work* expected) {
    const std::lock_guard lock(mutex_);
    // Checked first so that a late handle does not create an empty entry.
    if (expected != nullptr && !interests_.contains(descriptor)) return;
    const auto [entry, added] = interests_.try_emplace(descriptor);
    Interest& interest = entry->second;
    auto& slot = readiness == Readiness::readable ? interest.readable : interest.writable;
    if (expected != nullptr && slot.get() != expected) return;
    // The replaced watcher moves into the parameter, which outlives the lock guard, and so is
    // destroyed after the unlock.
    slot.swap(work);

    const std::uint32_t events = (interest.readable ? +EPOLLIN : 0) | (interest.writable ? +EPOLLOUT : 0);
    epoll_event event{.events = events, .data = {.fd = descriptor}};
    if (events == 0) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, descriptor, nullptr);
        interests_.erase(entry);
    } else if (::epoll_ctl(epoll_.get(), added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, descriptor, &event) < 0 && added) {
        // Saved before the clean-up can change `errno`. Swapping back moves the rejected watcher
        // out of the entry, to be destroyed after the unlock.
        const int failure = errno;
        slot.swap(work);
        interests_.erase(entry);
        throw posixError(failure, "epoll");
    }
}

void EventLoop::run() {
    // The exchange consumes the request: a `stop` made before `run` ends it without a turn, and
    // the loop can be run again later.
    thread_ = std::this_thread::get_id();
    while (!stopping_.exchange(false)) poll(longestWait);
}

void EventLoop::stop() {
    // Set before posting. The other way round, the loop could wake, see no request and go back to
    // a long wait.
    stopping_ = true;
    post([] {});
}

bool EventLoop::poll(Seconds patience) {
    std::array<epoll_event, 32> events;
    // Rounded up: 0.4 ms becomes 1, not a zero timeout that would spin until the time came.
    const int timeout = static_cast<int>(std::ceil(milliseconds(std::clamp(patience, Seconds(0), longestWait))));
    const int count = ::epoll_wait(epoll_.get(), events.data(), events.size(), timeout);

    bool ran = false;
    // A failed wait gives -1 and skips this loop, yet posted work and alarms still get their turn.
    // Descriptors beyond the 32 reported stay ready for the next one.
    for (int i = 0; i < count; ++i) {
        const int descriptor = events[i].data.fd;
        if (descriptor == clock_.get()) {
            const std::lock_guard lock(mutex_);
            drain(clock_);
            // The clock fires once per setting, so `runDueAlarms` has to arm it again.
            armedFor_.reset();
        } else if (descriptor != wakeUp_.get()) {
            // Errors and hang-ups reach both watchers, whichever was asked for: EPOLLIN with
            // EPOLLHUP leaves EPOLLHUP after the second mask, so the writable one runs as well.
            if (events[i].events & ~EPOLLOUT) ran |= runWatcher(descriptor, Readiness::readable);
            if (events[i].events & ~EPOLLIN) ran |= runWatcher(descriptor, Readiness::writable);
        }
    }
    ran |= runPosted();
    ran |= runDueAlarms();
    return ran;
}

void EventLoop::settle() {
    while (poll()) continue;
}

bool EventLoop::runWatcher(int descriptor, Readiness readiness) {
    std::shared_ptr<Work> watcher;
    {
        const std::lock_guard lock(mutex_);
        // Looked up afresh, since an earlier callback in this turn may have removed it. The copy
        // keeps the watcher alive if it cancels itself while running.
        const auto entry = interests_.find(descriptor);
        if (entry == interests_.end()) return false;
        watcher = readiness == Readiness::readable ? entry->second.readable : entry->second.writable;
    }
    if (watcher) (*watcher)();
    return watcher != nullptr;
}

// Only what was posted before this turn runs, so work that posts more cannot starve timers and descriptors.
bool EventLoop::runPosted() {
    std::unique_lock lock(mutex_);
    if (!woken_) return false;
    // The queue is tested as well as the count, because work that calls `poll` may empty it from
    // within.
    for (std::size_t left = posted_.size(); left > 0 && !posted_.empty(); --left) {
        Work work = std::move(posted_.front());
        posted_.pop_front();
        lock.unlock();
        work();
        // Destroys the work while the lock is still released.
        work = {};
        lock.lock();
    }
    // With work left over, the eventfd stays readable and the next wait returns at once.
    if (posted_.empty()) {
        drain(wakeUp_);
        woken_ = false;
    }
    return true;
}

bool EventLoop::runDueAlarms() {
    const Uptime time = now();
    bool ran = false;
    std::unique_lock lock(mutex_);
    // Alarms added during this turn have higher numbers and wait for the next, so one that keeps
    // scheduling itself with no delay cannot hold the loop here.
    for (const std::uint64_t newest = alarmCount_; !alarms_.empty();) {
        const auto [deadline, number] = alarms_.begin()->first;
        if (deadline > time || number > newest) {
            if (!armedFor_ || deadline < *armedFor_) wakeAt(armedFor_.emplace(deadline));
            break;
        }
        std::shared_ptr<Alarm> alarm = std::move(alarms_.extract(alarms_.begin()).mapped());
        if (const auto interval = alarm->interval) {
            // Inserted again before it runs, so its work can cancel it. Due at 10 with an interval
            // of 3, it is next due at 13 if run at 11, keeping its rhythm; if run at 20 it is next
            // due at 23, and the missed turns are dropped.
            insert(alarm, deadline + *interval > time ? deadline + *interval : time + *interval);
        }
        lock.unlock();
        alarm->work();
        alarm.reset();
        ran = true;
        lock.lock();
    }
    return ran;
}

}  // namespace wendrel

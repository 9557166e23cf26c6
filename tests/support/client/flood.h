// New TCP connections to the host at a steady rate, from one address, by a thread of their own: such as anyone can
// open by the thousand. Each says nothing, or the given bytes, such as a whole hello that the host answers, and then
// stalls. It stays open until the host hangs up, or until it is among the oldest of many.
#pragma once

#include <atomic>
#include <thread>

#include "base/queue.h"
#include "wire/labels.h"

namespace wendrel::test {

class Flood {
public:
    static constexpr std::size_t kept = 2'048;

    // `onItsNetwork` runs the thread, so that its connections can come from another network namespace.
    Flood(
        wire::RemoteEndpoint host, std::string from, double perSecond, std::size_t keeping = kept, Bytes says = {},
        std::function<void(const Work&)> onItsNetwork = [](const Work& work) { work(); });
    ~Flood();

    std::size_t opened() const { return opened_; }
    // It could not connect, and has stopped.
    bool failed() const { return failed_; }

private:
    void run(const wire::RemoteEndpoint& host, const std::string& from, double perSecond, std::size_t keeping,
             const Bytes& says);

    std::atomic<bool> stopping_ = false, failed_ = false;
    std::atomic<std::size_t> opened_ = 0;
    std::thread thread_;
};

}  // namespace wendrel::test

#include "support/client/flood.h"

#include <chrono>
#include <deque>

#include "support/client/control_client.h"

namespace wendrel::test {

Flood::Flood(wire::RemoteEndpoint host, std::string from, double perSecond, std::size_t keeping, Bytes says,
             std::function<void(const Work&)> onItsNetwork)
    : thread_([this, host = std::move(host), from = std::move(from), perSecond, keeping, says = std::move(says),
               onItsNetwork = std::move(onItsNetwork)] {
          onItsNetwork([&] { run(host, from, perSecond, keeping, says); });
      }) {}

Flood::~Flood() {
    stopping_ = true;
    thread_.join();
}

void Flood::run(const wire::RemoteEndpoint& host, const std::string& from, double perSecond, std::size_t keeping,
                const Bytes& says) {
    std::deque<SilentConnection> open;
    const auto start = std::chrono::steady_clock::now();
    try {
        while (!stopping_) {
            open.emplace_back(host, from, says);
            if (open.size() > keeping) open.pop_front();
            ++opened_;
            std::this_thread::sleep_until(start + std::chrono::duration<double>(opened_ / perSecond));
        }
    } catch (const std::exception&) {
        failed_ = true;
    }
}

}  // namespace wendrel::test

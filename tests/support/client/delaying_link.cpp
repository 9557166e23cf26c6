#include "support/client/delaying_link.h"

#include <array>
#include <chrono>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>

#include "base/error.h"
#include "support/commands.h"

namespace wendrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* nearDevice = "slow0";
constexpr const char* farDevice = "slow1";

void runScript(const std::string& script) {
    const CommandResult result = runCommand({"sh", "-ec", script});
    if (result.status != 0) throw std::runtime_error("The slow link failed:\n" + result.output);
}

// Bare IP packets, as they leave the namespace that the device is in.
FileDescriptor openTunnel(const char* name) {
    FileDescriptor tunnel(checked(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC), "/dev/net/tun"));
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    checked(::ioctl(tunnel.get(), TUNSETIFF, &request), "TUNSETIFF");
    return tunnel;
}

// One way across the link: what has been read from `from`, and when it is due at `to`.
struct Direction {
    int from, to;
    std::deque<std::pair<Clock::time_point, Bytes>> underWay;

    void receive(Clock::time_point due) {
        for (;;) {
            Bytes packet(65'536);
            const ssize_t received = ::read(from, packet.data(), packet.size());
            if (received <= 0) return;
            packet.resize(received);
            underWay.emplace_back(due, std::move(packet));
        }
    }

    // One that the kernel refuses is lost, as on any link.
    void deliver(Clock::time_point now) {
        while (!underWay.empty() && underWay.front().first <= now) {
            [[maybe_unused]] const ssize_t written =
                ::write(to, underWay.front().second.data(), underWay.front().second.size());
            underWay.pop_front();
        }
    }
};

}  // namespace

DelayingLink::DelayingLink(std::string place, Seconds delay) : place_(std::move(place)) {
    runScript(fmt::format("ip netns add {0}\nip -n {0} link set lo up", place_));
    try {
        here_ = openTunnel(nearDevice);
        there_ = openTunnel(farDevice);
        runScript(fmt::format(R"(
ip link set {far_device} netns {place}
ip address add {near} peer {far} dev {near_device}
ip link set {near_device} up
ip -n {place} address add {far} peer {near} dev {far_device}
ip -n {place} link set {far_device} up
ip -n {place} route add default dev {far_device}
)",
                              fmt::arg("place", place_), fmt::arg("near", near), fmt::arg("far", far),
                              fmt::arg("near_device", nearDevice), fmt::arg("far_device", farDevice)));
    } catch (...) {
        here_.reset();
        there_.reset();
        runCommand({"ip", "netns", "delete", place_});
        throw;
    }
    thread_ = std::thread([this, delay] { this->run(delay); });
}

DelayingLink::~DelayingLink() {
    stop_.writeEnd.reset();
    thread_.join();
    here_.reset();
    there_.reset();
    runCommand({"ip", "netns", "delete", place_});
}

void DelayingLink::run(Seconds delay) {
    const auto late = std::chrono::duration_cast<Clock::duration>(delay);
    std::array directions{Direction{here_.get(), there_.get(), {}}, Direction{there_.get(), here_.get(), {}}};
    for (;;) {
        std::optional<Clock::time_point> next;
        for (const Direction& direction : directions) {
            if (!direction.underWay.empty())
                next = std::min(next.value_or(Clock::time_point::max()), direction.underWay.front().first);
        }
        timespec wait{};
        if (next) {
            const auto left = std::max(*next - Clock::now(), Clock::duration::zero());
            const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
            wait = {whole.count(), std::chrono::nanoseconds(left - whole).count()};
        }
        std::array watched{pollfd{.fd = stop_.readEnd.get(), .events = POLLIN},
                           pollfd{.fd = here_.get(), .events = POLLIN}, pollfd{.fd = there_.get(), .events = POLLIN}};
        TEMP_FAILURE_RETRY(::ppoll(watched.data(), watched.size(), next ? &wait : nullptr, nullptr));
        if (watched[0].revents != 0) return;
        const auto due = Clock::now() + late;
        for (std::size_t i = 0; i < directions.size(); ++i) {
            if (watched[i + 1].revents != 0) directions[i].receive(due);
        }
        for (Direction& direction : directions) direction.deliver(Clock::now());
    }
}

}  // namespace wendrel::test

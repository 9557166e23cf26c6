// The least that a host can be, for tests to kill: it raises the privacy screen, starts one more child that outlives
// it, and prints that child's process id.
#include <csignal>
#include <cstdio>

#include "base/event_loop.h"
#include "platform/linux/dbus_screen_locker.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/randr_gamma.h"
#include "privacy/privacy_screen_controller.h"

namespace wendrel {
namespace {

Task<> goDark(privacy::PrivacyScreenController* controller) {
    const Uuid session = Uuid::random();
    co_await controller->prepare(session);
    co_await controller->activate(session);
    // Not through ChildProcess, which closes every descriptor: libraries start programs less carefully.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "120", nullptr);
        ::_exit(1);
    }
    std::printf("%d\n", child);
    std::fflush(stdout);
}

}  // namespace
}  // namespace wendrel

int main() {
    using namespace wendrel;
    std::signal(SIGPIPE, SIG_IGN);
    const auto loop = std::make_shared<EventLoop>();
    const auto displays = platform::makeRandrDisplays();
    const auto gamma = platform::makeRandrGamma();
    const auto locker = platform::makeDBusScreenLocker();
    privacy::PrivacyScreenController controller(loop, *displays, *gamma, *locker);
    TaskScope tasks(loop);
    tasks.spawn(goDark(&controller));
    loop->run();
}

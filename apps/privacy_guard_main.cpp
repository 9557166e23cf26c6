// WendrelPrivacyGuard: blacks out the physical displays for the host that started it.
#include <csignal>

#include <unistd.h>

#include "base/event_loop.h"
#include "base/process.h"
#include "platform/linux/dbus_screen_locker.h"
#include "platform/linux/randr_displays.h"
#include "platform/linux/randr_gamma.h"
#include "privacy/output_privacy_guard.h"

int main() {
    using namespace wendrel;

    // Outliving the reader of our replies is what we are for.
    std::signal(SIGPIPE, SIG_IGN);

    const auto loop = std::make_shared<EventLoop>();
    const auto displays = platform::makeRandrDisplays();
    const auto gamma = platform::makeRandrGamma();
    const auto locker = platform::makeDBusScreenLocker();
    privacy::OutputPrivacyGuard guard(loop, *displays, *gamma, *locker,
                                      {STDIN_FILENO, STDOUT_FILENO, [&] { loop->stop(); }});
    const Handle signals = handleSignals(*loop, {SIGTERM, SIGINT, SIGHUP}, [&](int) { guard.end(); });
    guard.start();
    loop->run();
}

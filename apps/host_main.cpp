#include <csignal>

#include "base/event_loop.h"
#include "base/process.h"
#include "host/host_model.h"
#include "platform/linux/linux_desktop.h"

using namespace wendrel;

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    keepHeapsSmall();
    const auto loop = std::make_shared<EventLoop>();
    const Handle signals = handleSignals(*loop, {SIGINT, SIGTERM}, [&](int) { loop->stop(); });
    {
        host::HostModel model(loop, platform::makeLinuxDesktop(loop));
        model.activate();
        loop->run();
        model.shutdown();
        // The capture's threads must be done before the libraries that they use are torn down.
        const Uptime deadline = loop->now() + 3s;
        while (model.state().restoringDisplay() && loop->now() < deadline) loop->poll(50ms);
    }
    loop->settle();
}

// usage: wendrel-host [ADDRESS]
// The address is the end of a web sign-in, which the browser hands over through the desktop file.
#include <csignal>
#include <cstdio>

#include "base/process.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/xdg.h"
#include "ui/application.h"
#include "updates/app_updates.h"

using namespace wendrel;

namespace {

constexpr Seconds shutdownLimit = 3s;

void runHost(const std::shared_ptr<EventLoop>& loop, std::unique_ptr<platform::SingleInstance> instance) {
    // Locals are destroyed in reverse order: the signal handler goes before the application that
    // it calls, then the updates and the model, and the toolkit last.
    ui::Toolkit toolkit(*loop);
    host::HostModel model(loop, platform::makeLinuxDesktop(loop));
    const platform::Desktop& desktop = model.desktop();
    updates::AppUpdates updates(loop, model.defaults(), *desktop.http,
                                updates::ReleaseAddresses::configured(desktop.services.site),
                                updates::RunningVersion::of(desktop.bundle));
    ui::HostApplication application(model, updates, [&] { toolkit.stop(); });
    const Handle signals = handleSignals(*loop, {SIGINT, SIGTERM}, [&](int) { application.requestQuit(); });
    // A launch that passes an address completes its sign-in before the window is shown; one
    // without an address just brings up the window.
    instance->serve(loop, [&](const std::optional<std::string>& address) {
        if (address) model.handleCallback(*address);
        application.showWindow();
    });
    application.launch();
    toolkit.run();

    // By now the toolkit has returned, so the loop below polls by hand, in steps of up to 50 ms,
    // while the display is still being restored. It gives up after shutdownLimit.
    model.shutdown();
    // The capture's threads must be done before the libraries that they use are torn down.
    const Uptime deadline = loop->now() + shutdownLimit;
    while (model.state().restoringDisplay() && loop->now() < deadline) loop->poll(50ms);
}

}  // namespace

int main(int count, char** arguments) try {
    std::signal(SIGPIPE, SIG_IGN);
    keepHeapsSmall();
    const auto address = count > 1 ? std::optional<std::string>(arguments[1]) : std::nullopt;
    // The claim is given the address and comes before the loop or any window exists. A null result
    // ends this process at once, with success.
    auto instance = platform::claimSingleInstance(platform::xdgFolders(), address);
    if (!instance) return EXIT_SUCCESS;

    const auto loop = std::make_shared<EventLoop>();
    runHost(loop, std::move(instance));
    loop->settle();
} catch (const Error& error) {
    std::fprintf(stderr, "wendrel-host: %s\n", error.what());
    return EXIT_FAILURE;
}

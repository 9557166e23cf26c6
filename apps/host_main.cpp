// usage: wendrel-host [ADDRESS]
// The address is the end of a web sign-in, which the browser hands over through the desktop file.
#include <csignal>
#include <cstdio>

#include "base/process.h"
#include "platform/linux/curl_http.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/xdg.h"
#include "ui/application.h"
#include "updates/app_updates.h"

using namespace wendrel;

namespace {

constexpr Seconds shutdownLimit = 3s;

void runInterface(ui::Toolkit& toolkit, host::HostModel& model, platform::SingleInstance& instance) {
    const platform::Desktop& desktop = model.desktop();
    const auto http = platform::makeCurlHttpClient();
    updates::AppUpdates updates(model.queue(), model.defaults(), *http,
                                updates::ReleaseAddresses::configured(desktop.services.site),
                                updates::RunningVersion::of(desktop.bundle));
    ui::HostApplication application(model, updates, [&] { toolkit.stop(); });
    const Handle signals = handleSignals(*model.queue(), {SIGINT, SIGTERM}, [&](int) { application.requestQuit(); });
    instance.serve(model.queue(), [&](const std::optional<std::string>& address) {
        if (address) model.handleCallback(*address);
        application.showWindow();
    });
    application.launch();
    toolkit.run();
}

}  // namespace

int main(int count, char** arguments) try {
    std::signal(SIGPIPE, SIG_IGN);
<<<<<<< HEAD
    const auto address = count > 1 ? std::optional<std::string>(arguments[1]) : std::nullopt;
    const auto instance = platform::claimSingleInstance(platform::xdgFolders(), address);
    if (!instance) return EXIT_SUCCESS;

=======
    keepHeapsSmall();
>>>>>>> host
    const auto loop = std::make_shared<EventLoop>();
    ui::Toolkit toolkit(*loop);
    {
        host::HostModel model(loop, platform::makeLinuxDesktop(loop));
        runInterface(toolkit, model, *instance);
        model.shutdown();
        // The capture's threads must be done before the libraries that they use are torn down.
        const Uptime deadline = loop->now() + shutdownLimit;
        while (model.state().restoringDisplay() && loop->now() < deadline) loop->poll(50ms);
    }
    loop->settle();
} catch (const Error& error) {
    std::fprintf(stderr, "wendrel-host: %s\n", error.what());
    return EXIT_FAILURE;
}

/*
 * Runs a host model on the caller's event loop and takes it through registration, connection and
 * shutdown, turning the loop until the model's state says that a step is done.
 */
#include "support/host/local_host.h"

#include "platform/linux/linux_desktop.h"

namespace wendrel::test {

LocalHost::LocalHost(std::shared_ptr<EventLoop> loop, const std::function<void(platform::Desktop&)>& adjust,
                     std::uint16_t port)
    : loop_(std::move(loop)) {
    platform::Desktop desktop = platform::makeLinuxDesktop(loop_);
    if (adjust) adjust(desktop);
    model_ = std::make_unique<host::HostModel>(loop_, std::move(desktop), port);
    model_->activate();
}

LocalHost::~LocalHost() {
    // The loop has to turn after the shutdown, for up to 5 s, so that the display can be restored
    // while the model still exists. Settling it again afterwards runs what is still posted.
    model_->shutdown();
    test::runUntil(
        *loop_, [this] { return !state().restoringDisplay(); }, 5s);
    model_.reset();
    loop_->settle();
}

identity::DeviceCredential LocalHost::registerDevice(const ClientIdentity& client) {
    model_->beginRegistration();
    return test::registerDevice(*loop_, endpoint(), state().code(), state().registrationPassword(), client);
}

std::unique_ptr<SessionClient> LocalHost::connect(const identity::DeviceCredential& credential,
                                                  SessionOptions options) {
    auto client = std::make_unique<SessionClient>(*loop_, endpoint(), credential, std::move(options));
    client->startMedia();
    // Starting the media only begins the capture, so the client is not handed out before the host
    // reports it as started.
    if (!runUntil([this] { return !state().captureStarting(); }))
        throw std::runtime_error("The media path was not confirmed.");
    return client;
}

bool LocalHost::becomesIdle() {
    return runUntil([this] { return !state().connected() && !state().restoringDisplay(); });
}

}  // namespace wendrel::test

// A host in the test's own process, on the private desktop, so that a test can call it as the interface would.
#pragma once

#include "host/host_model.h"
#include "support/session/session_client.h"

namespace wendrel::test {

class LocalHost {
public:
    // `adjust` may put stand-ins in place of parts of the real desktop.
    explicit LocalHost(std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>(),
                       const std::function<void(platform::Desktop&)>& adjust = {}, std::uint16_t port = 0);
    ~LocalHost();

    EventLoop& loop() { return *loop_; }
    host::HostModel* operator->() { return model_.get(); }
    host::HostModel& model() { return *model_; }
    const host::HostState& state() const { return model_->state(); }
    wire::RemoteEndpoint endpoint() const { return {"127.0.0.1", model_->port()}; }

    bool runUntil(const std::function<bool()>& condition) { return test::runUntil(*loop_, condition); }
    // With the code and password that the window would show.
    identity::DeviceCredential registerDevice(const ClientIdentity& client = {});
    // A session in which video flows.
    std::unique_ptr<SessionClient> connect(const identity::DeviceCredential& credential, SessionOptions options = {});
    // No session, and the last one's clean-up is over.
    bool becomesIdle();

private:
    std::shared_ptr<EventLoop> loop_;
    std::unique_ptr<host::HostModel> model_;
};

}  // namespace wendrel::test

// A control connection as the main queue sees it. Whoever takes it over after its hello sets the two callbacks.
#pragma once

#include "wire/connection_problem.h"
#include "wire/wire_connection.h"

namespace wendrel::admission {

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    // Time for the refusal to reach the client before the connection is closed.
    static constexpr Seconds refusalGrace = 600ms;

    ClientConnection(QueuePtr queue, std::shared_ptr<wire::WireConnection> wire)
        : queue_(std::move(queue)), wire_(std::move(wire)) {}

    // Only while the connection is authenticated.
    std::function<void(const wire::Packet&)> onPacket;
    std::function<void()> onClose;

    // Its sending side may be used from any thread.
    const std::shared_ptr<wire::WireConnection>& wire() const { return wire_; }

    // The device that has proved itself here. Refusing or cancelling takes that away at once.
    const std::optional<Uuid>& device() const { return device_; }
    bool ending() const { return ending_; }

    // Exempts a session, media or files connection from the deadline that closes all others.
    void keepOpen() { deadline_.reset(); }
    // Sends the reason, and closes shortly afterwards. Only the first refusal is sent.
    void reject(const wire::ConnectionFailure& failure);
    void reject(wire::ConnectionProblem problem) { reject(wire::ConnectionFailure::from(problem)); }
    void cancel();
    // For an owner that is done with it: no callback follows. A refusal on its way still gets its time.
    void abandon();

private:
    friend class Admission;

    void closeAfter(Seconds delay, Timer& timer);
    void withdraw();
    void trace(std::string_view step) const;

    QueuePtr queue_;
    std::shared_ptr<wire::WireConnection> wire_;
    std::optional<Uuid> device_;
    bool ending_ = false;
    Timer deadline_, grace_;
};

}  // namespace wendrel::admission

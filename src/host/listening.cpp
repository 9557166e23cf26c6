/*
 * Joins admission, the dispatcher and direct presence, and copies what they report into the shared
 * HostState. A hello passes from admission to the dispatcher, while presence is asked for
 * objections to an applicant. The constructor sets these callbacks, so they are in place before
 * start opens the port.
 */
#include "host/listening.h"

#include "platform/network.h"

namespace wendrel::host {

Listening::Listening(SessionServices& services, account::AccountSession& account, const Uuid& hostID,
                     admission::DeviceAuthority authority)
    : context_(services.context),
      hostID_(hostID),
      admission_(context_.queue, makeThreadQueue("app.wendrel.control"), hostID, std::move(authority)),
      dispatcher_(services, admission_),
      presence_(context_, account, services.directSessions, admission_, hostID) {
    admission_.objection = [this](const auto& applicant) { return presence_.objection(applicant); };
    // Holds a reference to directSessions, not a copy, so the services must outlive admission_.
    admission_.isOwnConnection = [&links = services.directSessions](const SocketAddress& peer) {
        return links.session(peer) != nullptr;
    };
    admission_.onHello = [this](const auto& connection, const auto& hello) {
        dispatcher_.receiveHello(connection, hello);
    };
    admission_.onRevoked = [this](const Uuid& device) {
        // Revoking a device that has no running session leaves the active one alone.
        if (context_.state.activeClientID() == device) dispatcher_.endActiveSession();
    };
    admission_.onError = [this](const std::string& description) { context_.state.settingsError = description; };

    context_.state.registeredDevices = admission_.devices()();
    devices_ =
        admission_.devices().subscribe([this](const auto& devices) { context_.state.registeredDevices = devices; });
    registration_ = admission_.registration().subscribe([this](const auto& open) { publishRegistration(open); });
}

void Listening::start(std::uint16_t port) {
    HostState& state = context_.state;
    try {
        boundPort_ = admission_.start(port);
    } catch (const Error& error) {
        state.status = error.what();
        // Returning here leaves `running` as it was, with nothing advertised and presence not
        // started.
        return;
    }
    advertisement_ = context_.desktop.network->advertise(
        {context_.desktop.machine->facts().name, "_wendrel._tcp.", "local.", boundPort_, {{"id", hostID_.text()}}});
    state.running = true;
    state.status = wire::L("클라이언트 연결을 기다리고 있습니다.", "Ready for client connections.",
                           "クライアントの接続を待機しています。", "已准备好接受客户端连接。");
    presence_.start(boundPort_);
}

void Listening::stop() {
    // boundPort_ keeps its last value after this, so it alone does not show that the host is
    // listening.
    context_.state.running = false;
    presence_.stop();
    advertisement_.reset();
    dispatcher_.endActiveSession();
    admission_.stop();
}

void Listening::publishRegistration(const std::optional<admission::Registration>& open) {
    HostState& state = context_.state;
    // The values are published one by one with the code last, so when a registration opens, a
    // reader who sees its code finds the password and expiry already set.
    state.registrationPassword = open ? open->password : "";
    state.registrationExpiresAt = open ? std::optional(open->expiresAt) : std::nullopt;
    state.code = open ? open->code : "";
}

}  // namespace wendrel::host

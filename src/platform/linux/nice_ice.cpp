#include "platform/linux/nice_ice.h"

#include <algorithm>
#include <future>

#include <fmt/format.h>
#include <nice/agent.h>

#include "base/socket.h"
#include "base/text.h"
#include "platform/linux/glib_support.h"

namespace wendrel::platform {
namespace {

constexpr guint component = 1;
// libnice waits for ever for a peer that never says that it has finished gathering.
constexpr guint connectTimeoutSeconds = 40;
// A keyframe arrives at the socket in one burst.
constexpr int socketBufferBytes = 1 << 20;

// In the order of NiceCandidateType.
constexpr std::string_view typeNames[] = {"host", "srflx", "prflx", "relay"};

std::string addressText(const NiceAddress& address) {
    char text[NICE_ADDRESS_STRING_LEN] = {};
    nice_address_to_string(&address, text);
    return text;
}

std::string candidateLine(const NiceCandidate& candidate) {
    std::string line = fmt::format("{}{} {} UDP {} {} {} typ {}", IceDescription::candidate, +candidate.foundation,
                                   component, candidate.priority, addressText(candidate.addr),
                                   nice_address_get_port(&candidate.addr), typeNames[candidate.type]);
    if (candidate.type == NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE && nice_address_is_valid(&candidate.base_addr)) {
        line += fmt::format(" raddr {} rport {}", addressText(candidate.base_addr),
                            nice_address_get_port(&candidate.base_addr));
    }
    return line;
}

// What libnice's callbacks reach. It lives until the agent is gone, which is later than the user lets go.
class Listener {
public:
    explicit Listener(IceAgent::Events events) : events_(std::move(events)) {}

    void attach(NiceAgent* agent, guint stream, GMainContext* context) {
        g_signal_connect(agent, "new-candidate-full", G_CALLBACK(candidateFound), this);
        g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(gatheringDone), this);
        g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(pairSelected), this);
        g_signal_connect(agent, "component-state-changed", G_CALLBACK(stateChanged), this);
        nice_agent_attach_recv(agent, stream, component, context, received, this);
    }

    void silence() {
        const std::lock_guard lock(mutex_);
        events_ = {};
    }

    bool gathered() const {
        const std::lock_guard lock(mutex_);
        return gathered_;
    }

    // libnice changes its own record of the pair on its thread, so the lines are written when it announces them.
    std::optional<IceAgent::Pair> selected() const {
        const std::lock_guard lock(mutex_);
        return selected_;
    }

    static gboolean connectTimeIsUp(gpointer data) {
        const auto [self, lock] = locked(data);
        if (!self.selected_) notify(self.events_.onFailed);
        return G_SOURCE_REMOVE;
    }

private:
    static std::pair<Listener&, std::unique_lock<std::mutex>> locked(gpointer data) {
        auto& self = *static_cast<Listener*>(data);
        return {self, std::unique_lock(self.mutex_)};
    }

    static void candidateFound(NiceAgent*, NiceCandidate*, gpointer data) {
        const auto [self, lock] = locked(data);
        notify(self.events_.onCandidate);
    }

    static void gatheringDone(NiceAgent*, guint, gpointer data) {
        const auto [self, lock] = locked(data);
        self.gathered_ = true;
        notify(self.events_.onGatheringDone);
    }

    static void pairSelected(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote, gpointer data) {
        const auto [self, lock] = locked(data);
        self.selected_ = {candidateLine(*local), candidateLine(*remote)};
        notify(self.events_.onConnected);
    }

    static void stateChanged(NiceAgent*, guint, guint, guint state, gpointer data) {
        const auto [self, lock] = locked(data);
        if (state == NICE_COMPONENT_STATE_FAILED) notify(self.events_.onFailed);
    }

    static void received(NiceAgent*, guint, guint, guint length, gchar* bytes, gpointer data) {
        const auto [self, lock] = locked(data);
        if (self.events_.onDatagram) self.events_.onDatagram(asBytes({bytes, length}));
    }

    mutable std::mutex mutex_;
    IceAgent::Events events_;
    bool gathered_ = false;
    std::optional<IceAgent::Pair> selected_;
};

class NiceIceAgent final : public IceAgent {
public:
    NiceIceAgent(std::shared_ptr<GlibThread> thread, Events events)
        : thread_(std::move(thread)), listener_(std::make_unique<Listener>(std::move(events))) {}

    ~NiceIceAgent() override {
        listener_->silence();
        thread_->post(
            [agent = std::move(agent_), stream = stream_, deadline = deadline_, listener = std::move(listener_)] {
                if (deadline != nullptr) {
                    g_source_destroy(deadline);
                    g_source_unref(deadline);
                }
                if (!agent) return;
                g_signal_handlers_disconnect_by_data(agent.get(), listener.get());
                if (stream != 0) nice_agent_remove_stream(agent.get(), stream);
            });
    }

    bool configure(const IceConfiguration& configuration) {
        NiceAddress address;
        nice_address_init(&address);
        if (!nice_address_set_from_string(&address, configuration.bindAddress.c_str())) return false;
        constexpr int options = NICE_AGENT_OPTION_ICE_TRICKLE | NICE_AGENT_OPTION_CONSENT_FRESHNESS;
        agent_.reset(nice_agent_new_full(thread_->context(), NICE_COMPATIBILITY_RFC5245, NiceAgentOption(options)));
        g_object_set(agent(), "controlling-mode", TRUE, "ice-tcp", FALSE, "upnp", FALSE, nullptr);
        if (!configuration.stunHost.empty()) {
            g_object_set(agent(), "stun-server", configuration.stunHost.c_str(), "stun-server-port",
                         guint{configuration.stunPort}, nullptr);
        }
        nice_agent_add_local_address(agent(), &address);
        stream_ = nice_agent_add_stream(agent(), component);
        if (stream_ == 0) return false;
        nice_agent_set_stream_tos(agent(), stream_, configuration.differentiatedServices);
        listener_->attach(agent(), stream_, thread_->context());
        return true;
    }

    // On the agents' thread, because the look-up of the STUN server reports back to the thread that started it.
    bool gatherCandidates() override {
        std::packaged_task<bool()> gather([this] { return nice_agent_gather_candidates(agent(), stream_) != FALSE; });
        std::future<bool> started = gather.get_future();
        thread_->post(std::move(gather));
        if (!started.get()) return false;
        enlargeSocketBuffers();
        return true;
    }

    std::optional<std::string> localDescription() override {
        gchar *ufrag = nullptr, *password = nullptr;
        if (!nice_agent_get_local_credentials(agent(), stream_, &ufrag, &password)) return std::nullopt;
        const GlibPtr<char> ownedUfrag(ufrag), ownedPassword(password);
        std::string text =
            fmt::format("{}{}\r\n{}{}\r\n", IceDescription::ufrag, ufrag, IceDescription::password, password);

        const bool complete = listener_->gathered();
        GSList* candidates = nice_agent_get_local_candidates(agent(), stream_, component);
        for (const GSList* node = candidates; node != nullptr; node = node->next) {
            const auto& candidate = *static_cast<NiceCandidate*>(node->data);
            if (candidate.type != NICE_CANDIDATE_TYPE_PEER_REFLEXIVE) text += candidateLine(candidate) + "\r\n";
        }
        g_slist_free_full(candidates, [](gpointer one) { nice_candidate_free(static_cast<NiceCandidate*>(one)); });
        if (complete) text += fmt::format("{}\r\n", IceDescription::endOfCandidates);
        return text;
    }

    bool setRemoteDescription(std::string_view description) override {
        const std::vector<std::string> lines = IceDescription::lines(description);
        std::string ufrag, password;
        for (const std::string& line : lines) {
            if (line.starts_with(IceDescription::ufrag)) ufrag = line.substr(IceDescription::ufrag.size());
            if (line.starts_with(IceDescription::password)) password = line.substr(IceDescription::password.size());
        }
        if (ufrag.empty() || password.empty()) return false;
        if (!nice_agent_set_remote_credentials(agent(), stream_, ufrag.c_str(), password.c_str())) return false;
        startDeadline();
        return std::ranges::all_of(lines, [this](const std::string& line) {
            return !line.starts_with(IceDescription::candidate) || addRemoteCandidate(line);
        });
    }

    bool addRemoteCandidate(std::string_view line) override {
        const std::optional<IceCandidate> fields = IceCandidate::parse(line);
        if (!fields) return false;
        const auto priority = parseInteger<guint32>(fields->priority);
        const auto port = parseInteger<std::uint16_t>(fields->port);
        if (!priority || !port) return false;

        const std::optional<SocketAddress> address = SocketAddress::parse(fields->address, *port);
        const auto type = std::ranges::find(typeNames, fields->type) - typeNames;
        const bool usable = address && address->family() == AF_INET && fields->isUdp() && fields->component == "1";
        if (!usable || type >= NICE_CANDIDATE_TYPE_RELAYED) return true;

        const std::unique_ptr<NiceCandidate, decltype(&nice_candidate_free)> candidate(
            nice_candidate_new(NiceCandidateType(type)), nice_candidate_free);
        candidate->transport = NICE_CANDIDATE_TRANSPORT_UDP;
        candidate->stream_id = stream_;
        candidate->component_id = component;
        candidate->priority = *priority;
        g_strlcpy(candidate->foundation, fields->foundation.c_str(), sizeof candidate->foundation);
        nice_address_set_from_sockaddr(&candidate->addr, address->data());
        const GSList one{candidate.get(), nullptr};
        return nice_agent_set_remote_candidates(agent(), stream_, component, &one) >= 0;
    }

    void setRemoteGatheringDone() override { nice_agent_peer_candidate_gathering_done(agent(), stream_); }

    std::optional<Pair> selectedCandidates() override { return listener_->selected(); }

    bool send(ByteView datagram) override {
        const auto length = static_cast<guint>(datagram.size());
        return nice_agent_send(agent(), stream_, component, length, asText(datagram).data()) > 0;
    }

private:
    NiceAgent* agent() const { return agent_.get(); }

    void enlargeSocketBuffers() {
        GPtrArray* sockets = nice_agent_get_sockets(agent(), stream_, component);
        if (sockets == nullptr) return;
        for (gpointer socket : std::span(sockets->pdata, sockets->len)) {
            for (const int option : {SO_RCVBUF, SO_SNDBUF}) {
                setSocketOption(g_socket_get_fd(G_SOCKET(socket)), SOL_SOCKET, option, socketBufferBytes);
            }
        }
        g_ptr_array_unref(sockets);
    }

    void startDeadline() {
        if (deadline_ != nullptr) return;
        deadline_ = g_timeout_source_new_seconds(connectTimeoutSeconds);
        g_source_set_callback(deadline_, Listener::connectTimeIsUp, listener_.get(), nullptr);
        g_source_attach(deadline_, thread_->context());
    }

    std::shared_ptr<GlibThread> thread_;
    std::unique_ptr<Listener> listener_;
    GlibPtr<NiceAgent> agent_;
    guint stream_ = 0;
    GSource* deadline_ = nullptr;
};

class NiceIceAgents final : public IceAgents {
public:
    std::unique_ptr<IceAgent> create(const IceConfiguration& configuration, IceAgent::Events events) override {
        auto agent = std::make_unique<NiceIceAgent>(thread_, std::move(events));
        return agent->configure(configuration) ? std::move(agent) : nullptr;
    }

private:
    std::shared_ptr<GlibThread> thread_ = std::make_shared<GlibThread>("ice");
};

}  // namespace

std::unique_ptr<IceAgents> makeNiceIceAgents() {
    return std::make_unique<NiceIceAgents>();
}

}  // namespace wendrel::platform

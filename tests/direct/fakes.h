// Stand-ins for the platform's ICE agents and WebSockets, for tests of rules and timing on a manual clock.
#pragma once

#include "platform/ice_agent.h"
#include "platform/web_socket.h"

namespace wendrel::test {

// Makes agents that do nothing by themselves. A test plays the network by calling the events in an
// agent's state and reads there what the agent was told to do.
class FakeIceAgents final : public platform::IceAgents {
public:
    struct State {
        platform::IceConfiguration configuration;
        platform::IceAgent::Events events;
        std::string description = "a=ice-ufrag:host\r\n";
        platform::IceAgent::Pair pair{"a=candidate:1 1 UDP 1 192.0.2.1 1 typ host",
                                      "a=candidate:1 1 UDP 1 192.0.2.2 1 typ srflx"};
        // What it was told of the peer, call by call.
        std::vector<std::string> remote;
        std::vector<Bytes> sent;
        bool destroyed = false;
    };

    // Shares each state with its agent, so a test can still look at it after the agent is
    // destroyed.
    std::vector<std::shared_ptr<State>> made;
    // With nothing made yet the index wraps to a huge number and at() throws, which fails the test
    // instead of reading wild memory.
    State& last() { return *made.at(made.size() - 1); }

    std::unique_ptr<platform::IceAgent> create(const platform::IceConfiguration& configuration,
                                               platform::IceAgent::Events events) override {
        made.push_back(std::make_shared<State>(State{configuration, std::move(events)}));
        return std::make_unique<Agent>(made.back());
    }

private:
    struct Agent final : platform::IceAgent {
        explicit Agent(std::shared_ptr<State> state) : state(std::move(state)) {}
        ~Agent() override { state->destroyed = true; }

        // Reports success but announces no candidate; the test must fire onCandidate and
        // onGatheringDone itself.
        bool gatherCandidates() override { return true; }
        std::optional<std::string> localDescription() override { return state->description; }
        // Goes into the same list as later candidates, so the order of both kinds of call can be
        // checked at once.
        bool setRemoteDescription(std::string_view text) override { return addRemoteCandidate(text); }
        bool addRemoteCandidate(std::string_view line) override {
            state->remote.emplace_back(line);
            return true;
        }
        void setRemoteGatheringDone() override { state->remote.emplace_back("done"); }
        std::optional<Pair> selectedCandidates() override { return state->pair; }
        bool send(ByteView datagram) override {
            // Copies the bytes, since the view need not outlive the call.
            state->sent.push_back(toBytes(datagram));
            return true;
        }

        std::shared_ptr<State> state;
    };
};

// Works like the agents above: the socket records what it is asked to do, and the test acts as the
// server through the shared state.
class FakeWebSockets final : public platform::WebSocketClient {
public:
    struct State {
        platform::WebSocketRequest request;
        platform::WebSocket::Events events;
        Uptime openedAt;
        std::vector<std::string> sent;
        std::vector<platform::WebSocket::PongHandler> pings;
        // Empty while the socket is open. Once set, the state delivers no more text, failures or
        // pongs.
        std::optional<int> closeCode;

        void receive(const std::string& text) {
            if (!closeCode) notify(events.onText, text);
        }
        // Leaves closeCode alone, so the socket counts as open until its owner closes it.
        void fail(std::optional<int> status = {}, std::optional<int> code = {}) {
            const auto error = std::make_exception_ptr(UrlError(UrlError::Code::badServerResponse));
            if (!closeCode) notify(events.onFailure, platform::WebSocketFailure{error, status, code});
        }
        void answerPings(bool inTime) {
            const auto late = std::make_exception_ptr(UrlError(UrlError::Code::timedOut));
            // Takes the handlers out first, so a ping sent from a handler waits for the next call.
            // The close is checked anew for each one because a handler may close the socket; the
            // rest are then dropped uncalled. A null error means that the pong came in time.
            for (const auto& handler : std::exchange(pings, {})) {
                if (!closeCode) handler(inTime ? nullptr : late);
            }
        }
    };

    std::vector<std::shared_ptr<State>> made;
    State& last() { return *made.at(made.size() - 1); }

    std::unique_ptr<platform::WebSocket> open(platform::WebSocketRequest request, QueuePtr queue,
                                              platform::WebSocket::Events events) override {
        // The queue only supplies the time of opening; it is not kept.
        made.push_back(std::make_shared<State>(State{std::move(request), std::move(events), queue->now()}));
        return std::make_unique<Socket>(made.back());
    }

private:
    struct Socket final : platform::WebSocket {
        explicit Socket(std::shared_ptr<State> state) : state(std::move(state)) {}
        ~Socket() override { close(platform::CloseCode::normal); }

        void send(std::string text) override { state->sent.push_back(std::move(text)); }
        void ping(PongHandler handler) override { state->pings.push_back(std::move(handler)); }
        // The first code stays, so the normal close in the destructor does not hide an earlier
        // reason.
        void close(int code) override { state->closeCode = state->closeCode.value_or(code); }

        std::shared_ptr<State> state;
    };
};

}  // namespace wendrel::test

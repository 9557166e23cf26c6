// What the host and its privacy guard say to each other over the guard's standard input and output: bare command words
// one way, JSON replies the other, one to a line. The guard takes anything that it does not accept as "end".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "privacy/display_outputs.h"

namespace wendrel::privacy {

inline constexpr std::string_view guardProgramName = "WendrelPrivacyGuard";

namespace guard_command {
inline constexpr std::string_view activate = "activate";
inline constexpr std::string_view reveal = "reveal";
inline constexpr std::string_view end = "end";
}  // namespace guard_command

namespace guard_state {
inline constexpr std::string_view snapshot = "snapshot";        // a display's tables, before they are first touched
inline constexpr std::string_view ready = "ready";              // with every snapshot so far
inline constexpr std::string_view active = "active";            // the displays are black
inline constexpr std::string_view locked = "locked";            // the lock is confirmed
inline constexpr std::string_view lockPending = "lockPending";  // it is taking long
inline constexpr std::string_view ended = "ended";              // the displays are back, and the guard exits
inline constexpr std::string_view error = "error";
}  // namespace guard_state

struct DisplayPrivacyReply {
    std::string state;
    std::optional<std::vector<DisplayOutputSnapshot>> snapshots{};

    // With its line feed.
    std::string line() const;
    static std::optional<DisplayPrivacyReply> parse(std::string_view line);

    WENDREL_FIELDS(state, snapshots)
};

// Gathers what a pipe delivers into lines.
class LineReader {
public:
    static constexpr std::size_t commandLimit = 1024;
    static constexpr std::size_t replyLimit = 2'000'000;

    enum class Outcome { nothing, data, overflow, endOfInput };

    explicit LineReader(std::size_t limit) : limit_(limit) {}

    // Reads once. A chunk that would take the unread bytes past the limit is dropped.
    Outcome readFrom(int descriptor);
    // Without its line feed.
    std::optional<std::string> takeLine();

private:
    std::size_t limit_;
    std::string unread_;
};

}  // namespace wendrel::privacy

// What the privacy guard may do when. Phases only move forward, and displays that have been black come back either on
// request or behind a confirmed lock.
#pragma once

namespace wendrel::privacy {

class PrivacyScreenPolicy {
public:
    enum class Phase { idle, prepared, active, locking, ended };
    enum class EndAction { ignore, remove, lock };

    explicit PrivacyScreenPolicy(Phase phase = Phase::idle) : phase_(phase) {}

    Phase phase() const { return phase_; }

    // Throws std::logic_error unless idle. The others answer whether the phase allowed them.
    void prepare();
    bool activate() { return advance(Phase::prepared, Phase::active); }
    bool reveal() { return advance(Phase::active, Phase::ended); }
    EndAction end();
    bool confirmLocked(bool locked) { return locked && advance(Phase::locking, Phase::ended); }

private:
    bool advance(Phase from, Phase to);

    Phase phase_;
};

}  // namespace wendrel::privacy

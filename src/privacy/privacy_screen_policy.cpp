#include "privacy/privacy_screen_policy.h"

#include <stdexcept>

namespace wendrel::privacy {

void PrivacyScreenPolicy::prepare() {
    if (!advance(Phase::idle, Phase::prepared)) throw std::logic_error("A privacy screen is prepared only once");
}

PrivacyScreenPolicy::EndAction PrivacyScreenPolicy::end() {
    if (advance(Phase::prepared, Phase::ended)) return EndAction::remove;
    if (advance(Phase::active, Phase::locking)) return EndAction::lock;
    return EndAction::ignore;
}

bool PrivacyScreenPolicy::advance(Phase from, Phase to) {
    if (phase_ != from) return false;
    phase_ = to;
    return true;
}

}  // namespace wendrel::privacy

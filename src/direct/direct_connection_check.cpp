#include "direct/direct_connection_check.h"

#include <algorithm>

#include "platform/ice_agent.h"

namespace wendrel::direct {

void DirectConnectionCheck::start(const Probe& server, const Probe& udp, const Probe& registration, Seconds timeout) {
    if (report_.running()) return;
    report_ = {State::checking, State::checking, registration ? State::checking : State::notChecked};
    deadline_ = queue_->after(timeout, [this] { finish(); });
    run(server, &Report::server);
    run(udp, &Report::udp);
    if (registration) run(registration, &Report::registration);
    notify(onChange, report_);
}

void DirectConnectionCheck::run(const Probe& probe, Step step) {
    cleanup_.push_back(
        probe(postingTo(queue_, generation_.guard([this, step](bool passed) { complete(step, passed); }))));
}

void DirectConnectionCheck::complete(Step step, bool passed) {
    if (report_.*step != State::checking) return;
    report_.*step = passed ? State::passed : State::failed;
    if (!report_.running()) return finish();
    notify(onChange, report_);
}

void DirectConnectionCheck::finish() {
    endProbes();
    for (State* state : {&report_.server, &report_.udp, &report_.registration}) {
        if (*state == State::checking) *state = State::failed;
    }
    report_.completedAt = queue_->date();
    notify(onChange, report_);
}

void DirectConnectionCheck::cancel() {
    endProbes();
    report_ = {};
    notify(onChange, report_);
}

void DirectConnectionCheck::endProbes() {
    generation_.renew();
    deadline_.reset();
    for (Handle& cleanup : std::exchange(cleanup_, {})) cleanup.reset();
}

bool DirectConnectionCheck::hasPublicCandidate(std::string_view description) {
    return std::ranges::any_of(platform::IceDescription::lines(description), [](const std::string& line) {
        const auto candidate = platform::IceCandidate::parse(line);
        return candidate && candidate->isUdp() && candidate->type == "srflx";
    });
}

}  // namespace wendrel::direct

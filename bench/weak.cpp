// A new user over a weak link, through the real program: a session at 20 Mbit/s shaped to a few Mbit/s behind a
// drop-tail queue of 250 ms, 20 ms each way and random loss towards the client, and a page of text that appears
// after a few key presses beside a caret that blinks for 20 s. Each link is tried several times with a seed of its
// own for the loss, and the figures of its worst run are reported: the one whose picture came right last, or
// never, and of two that never did, the one that ended further from the screen. Last a link that worsens and
// recovers: good until the page is about to appear, then at 2 Mbit/s with 1% loss, and good again 8 s later.
//
// For each, in seconds from when the page appeared, when its picture was first shown (within 4 of the screen) and
// first right (within 1, away from the caret), and how far the worst picture after that was; the keyframes of the
// session and the frames that the client gave up; the video packets that the link's queue dropped; what the host
// sent towards the client and what the link carried in Mbit/s, and what the frames carried in the last 10 s, when
// only the caret changed. Each run goes to the standard error too.
//
// usage: bench_weak [RUNS]   (runs of each link, 3 unless given)
#include <tuple>

#include "measure.h"
#include "support/host/host_process.h"
#include "support/link_trial/link_trial.h"

namespace wendrel::bench {
namespace {

const test::WeakLink links[] = {
    {.capacityMbps = 3, .loss = 0.01},
    {.capacityMbps = 2},
    {.capacityMbps = 1},
    {.capacityMbps = 5, .loss = 0.03},
    {.capacityMbps = 2, .loss = 0.01, .recoversAfter = 8s},
};

double secondsOrNever(const std::optional<Seconds>& time) {
    return time ? time->count() : std::numeric_limits<double>::infinity();
}

bool isWorse(const test::LinkTrial& trial, const test::LinkTrial& than) {
    const auto badness = [](const test::LinkTrial& run) {
        return std::tuple(secondsOrNever(run.right), run.right ? 0 : run.meanAtEnd, secondsOrNever(run.shown));
    };
    return badness(trial) > badness(than);
}

void print(const std::string& name, const test::LinkTrial& trial) {
    report(name + "shown_s", secondsOrNever(trial.shown));
    report(name + "right_s", secondsOrNever(trial.right));
    report(name + "worst_mean_after_right", trial.worstAfterRight);
    report(name + "mean_at_end", trial.meanAtEnd);
    report(name + "keyframes", trial.keyframes);
    report(name + "given_up", trial.givenUp);
    report(name + "queue_drops", trial.overflowed);
    report(name + "sent_mbps", trial.sentMbps);
    report(name + "carried_mbps", trial.carriedMbps);
    report(name + "blinking_kbps", trial.blinkingKbps);
}

}  // namespace
}  // namespace wendrel::bench

int main(int argc, char** argv) {
    using namespace wendrel;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto loop = std::make_shared<EventLoop>();
    const identity::DeviceCredential device = test::plantDevice();
    const test::HostProcess host;
    test::Painter painter;
    for (test::WeakLink link : bench::links) {
        const std::string name =
            fmt::format("weak.{:g}_{:g}{}.", link.capacityMbps, 100 * link.loss,
                        link.recoversAfter ? fmt::format("_for_{:g}s", link.recoversAfter->count()) : "");
        std::optional<test::LinkTrial> worst;
        for (int run = 0; run < runs; ++run) {
            link.seed = static_cast<std::uint32_t>(run + 1);
            const test::LinkTrial trial = test::tryWeakLink(*loop, device, painter, link);
            fmt::print(stderr,
                       "{}run {}: shown {:.2f} s, right {:.2f} s, then at worst {:.2f}, {:.2f} at the end; {} "
                       "keyframes and {} given up ({} and {} before the page), {} dropped by the queue; {:.2f} Mbit/s "
                       "sent, {:.2f} carried; {:.0f} kbit/s while blinking\n",
                       name, run + 1, bench::secondsOrNever(trial.shown), bench::secondsOrNever(trial.right),
                       trial.worstAfterRight, trial.meanAtEnd, trial.keyframes, trial.givenUp, trial.keyframesBefore,
                       trial.givenUpBefore, trial.overflowed, trial.sentMbps, trial.carriedMbps, trial.blinkingKbps);
            if (!worst || bench::isWorse(trial, *worst)) worst = trial;
        }
        bench::print(name, *worst);
    }
}

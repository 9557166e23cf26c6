// The real program at 1920×1080 in AV1: at rest, on a still screen, from key to picture, while a reader scrolls a page,
// and under scrolling text.
#include <atomic>
#include <thread>

#include "base/text.h"
#include "diagnostics/pipeline_pulse.h"
#include "measure.h"
#include "platform/linux/xdg.h"
#include "support/bare_encoder.h"
#include "support/host/host_process.h"
#include "support/input_encoding/input_encoding.h"
#include "support/session/session_client.h"
#include "support/session/viewer.h"

namespace wendrel::bench {
namespace {

using test::HostProcess;
using test::Painter;

constexpr std::size_t keyPresses = 31;
// Two turns of the host's maintenance.
constexpr Seconds restingTime = 6s;

struct DiagnosticLine {
    std::map<std::string, double> metrics;
    WENDREL_FIELDS(metrics)
};

// By frame sequence, from the host's own diagnostics.
std::map<std::uint64_t, double> recordedEncodeTimes() {
    std::map<std::uint64_t, double> times;
    for (const auto& file :
         std::filesystem::directory_iterator(platform::xdgFolders().applicationSupport / "WendrelHostDiagnostics")) {
        const std::string text = readFile(file).value_or("");
        for (const std::string_view line : split(text, '\n')) {
            // A line that does not decode counts as one without metrics, so it does not stop the
            // reading. The map is a mutable copy because operator[] adds a missing metric as 0.
            auto numbers = decodeJson<DiagnosticLine>(line).value_or(DiagnosticLine{}).metrics;
            if (numbers["pulseStage"] != static_cast<int>(diagnostics::StreamPipelinePulse::Stage::encoded)) continue;
            times[static_cast<std::uint64_t>(numbers["frameSequence"])] = numbers["frameDurationMS"];
        }
    }
    return times;
}

// One host, painter and event loop serve all the measures, while each measure that needs a client
// opens its own and drops it on return. measureRest has to run first, since its idle figures are
// for a host that has had no session yet. Members are built in declaration order, so the device is
// planted before the host object exists.
class SessionBench {
public:
    void measureRest() {
        std::this_thread::sleep_for(2s);
        report("idle.cpu_percent", cpuPercentOver(restingTime));
        report("idle.rss_mb", host_.residentMegabytes());

        painter_.paintText(0);
        // Declared before the client, so that it outlives the callback that refers to it; atomic
        // because frames may be counted while this thread sleeps or reads.
        std::atomic<std::size_t> videoBytes = 0;
        const auto client =
            connect({.onFrame = [&](const transport::VideoFrame& frame) { videoBytes += frame.bytes.size(); }});
        std::this_thread::sleep_for(2s);
        const std::size_t bytesBefore = videoBytes;
        report("still.cpu_percent", cpuPercentOver(restingTime));
        // cpuPercentOver has just slept for restingTime, so the bytes span those same 6 s: 75,000
        // of them make 100 kbit/s.
        report("still.video_kbps", 8.0 * static_cast<double>(videoBytes - bytesBefore) / restingTime.count() / 1e3);
    }

    void measureLatency() {
        struct Answer {
            Uptime arrival;
            std::uint64_t sequence;
        };
        std::vector<Promise<Answer>> answers(keyPresses);
        test::Viewer viewer;
        // Looks for the mark of the next unanswered press, so one picture answers at most one
        // press and the promises resolve in order. With seen at 0 it expects colour 1 and resolves
        // answers[0]; the bound is tested first, which keeps the index inside the vector.
        viewer.onPicture = [&, seen = std::size_t{0}](const test::Picture& picture, const auto& frame,
                                                      Uptime arrival) mutable {
            if (seen < keyPresses &&
                picture.at(20, 20).isNear(Painter::keyMarkColor(seen + 1), test::Viewer::tolerance)) {
                answers[seen++].resolve({arrival, frame.sequence});
            }
        };
        painter_.answerKeyPresses();
        test::SessionOptions options{.onFrame = viewer.input()};
        options.hello.videoDiagnostics = true;
        const auto client = connect(options);

        std::map<std::uint64_t, double> latencies;
        for (const Promise<Answer>& answer : answers) {
            std::this_thread::sleep_for(150ms);
            // The clock starts before the key is sent and stops at the arrival handed to the
            // viewer, so the time await takes to return is not counted. The next press waits for
            // this answer.
            const Uptime sent = systemUptime();
            client->send(test::keyInput(4, true));
            client->send(test::keyInput(4, false));
            const Answer shown = test::await(*loop_, answer);
            latencies[shown.sequence] = milliseconds(shown.arrival - sent);
        }
        // The newest answered frame may not be in the diagnostics yet. The map is sorted by
        // sequence, so rbegin is that frame; at() below throws if an earlier one is absent.
        require(test::waitUntil([&] { return recordedEncodeTimes().contains(latencies.rbegin()->first); }),
                "No diagnostics came.");

        const std::map<std::uint64_t, double> encodeTimes = recordedEncodeTimes();
        std::vector<double> totals, ratios, overheads;
        for (const auto& [sequence, latency] : latencies) {
            totals.push_back(latency);
            // The yardstick is the frame's own encoding plus one frame interval, 16.7 ms. A
            // latency of 40 ms with 10 ms of encoding gives 40 / 26.7, about 1.5, and 30 ms beyond
            // encoding.
            ratios.push_back(latency / (encodeTimes.at(sequence) + 1000.0 / fps));
            overheads.push_back(latency - encodeTimes.at(sequence));
        }
        report("session.latency_ratio", median(ratios));
        report("session.latency_ms", median(totals));
        report("session.latency_beyond_encoding_ms", median(overheads));
    }

    // A reader scrolls a page by three lines every 1.5 s: what the host spends over nine scrolls, its rests among them.
    void measureReading() {
        constexpr Seconds interval = 1'500ms;
        constexpr int scrolls = 9;
        const int threeLines = 3 * static_cast<int>(painter_.markedLines(1).height);
        painter_.paintPage();
        const auto client = connect({});
        std::this_thread::sleep_for(restingTime);
        const Seconds before = cpuTime(host_.process().id());
        const Uptime start = systemUptime();
        for (int scroll = 1; scroll <= scrolls; ++scroll) {
            painter_.paintPage({.scrolled = scroll * threeLines});
            std::this_thread::sleep_for(interval);
        }
        const Seconds elapsed = systemUptime() - start;
        report("session.reading_cpu_percent", 100 * ((cpuTime(host_.process().id()) - before) / elapsed));
    }

    void measureScrolling() {
        constexpr Seconds measuredTime = 6s;
        std::vector<Bytes> pictures = recordPictures(painter_);
        // The bare encoder finishes before the animation and the client start, so it does not
        // compete with this session for the processor.
        const double bareRate = runBareEncoder(pictures).framesPerSecond;

        const Handle scrolling =
            painter_.animate(fps, [this](int frame) { painter_.paintText(frame * pixelsPerScroll); });
        const auto client = connect({});
        std::this_thread::sleep_for(2s);
        const int before = client->videoStatistics().delivered;
        std::this_thread::sleep_for(measuredTime);
        const double rate = (client->videoStatistics().delivered - before) / measuredTime.count();
        // The target is the bare encoder's rate, capped at the 60 frames painted a second. With 38
        // delivered, a bare rate of 40 gives 0.95, while one of 150 gives 38 / 60, or 0.63.
        report("session.fps_ratio", rate / std::min<double>(fps, bareRate));
        report("session.rss_mb", host_.residentMegabytes());
    }

private:
    // Returns once a picture has been delivered, which keeps the connection out of what the
    // callers measure, and throws if none comes.
    std::unique_ptr<test::SessionClient> connect(test::SessionOptions options) {
        options.hello.videoBitrate = bitrate;
        auto client = std::make_unique<test::SessionClient>(*loop_, HostProcess::endpoint, device_, std::move(options));
        client->startMedia();
        require(test::waitUntil([&] { return client->videoStatistics().delivered > 0; }), "No picture came.");
        return client;
    }

    // 100 is one core busy throughout, so several busy threads can exceed it: 9 s of processor
    // time over 6 s is 150.
    double cpuPercentOver(Seconds duration) {
        const Seconds before = cpuTime(host_.process().id());
        std::this_thread::sleep_for(duration);
        return 100 * ((cpuTime(host_.process().id()) - before) / duration);
    }

    std::shared_ptr<EventLoop> loop_ = std::make_shared<EventLoop>();
    identity::DeviceCredential device_ = test::plantDevice();
    HostProcess host_;
    Painter painter_;
};

}  // namespace
}  // namespace wendrel::bench

int main() {
    wendrel::bench::SessionBench bench;
    bench.measureRest();
    bench.measureLatency();
    bench.measureReading();
    bench.measureScrolling();
}

// Sessions back to back against one real host, with sound, input, loss and abrupt ends, to see what grows.
// WENDREL_SOAK_SECONDS makes the run longer. The codecs alternate, as clients' choices do, unless WENDREL_SOAK_CODEC
// names the one to keep to ("av1" or "hevc"). With WENDREL_SOAK_SESSIONS it instead runs that many sessions on a new
// host and reports what the host holds once it has rested a little longer than it keeps a session's encoder.
#include <csignal>
#include <iostream>
#include <thread>

#include "audio/audio_stream_encoder.h"
#include "base/fields.h"
#include "base/text.h"
#include "measure.h"
#include "platform/linux/x265_compressor.h"
#include "support/host/host_process.h"
#include "support/input_encoding/input_encoding.h"
#include "support/painter/painter.h"
#include "support/session/session_client.h"
#include "support/session/viewer.h"
#include "support/sound.h"

namespace wendrel::bench {
namespace {

using test::HostProcess;

// Enough to meet each codec, display and link twice: the host keeps growing a little for a while after the first.
constexpr int warmUpSessions = 16;
constexpr int defaultSeconds = 40;
// Less is within the noise of the figure; more would add up in a host that runs for weeks and sees many clients.
constexpr double mostMegabytesPer100Sessions = 5;

wire::VideoCodec codecFor(int number) {
    static const std::optional<wire::VideoCodec> only =
        caseNamed<wire::VideoCodec>(environmentValue("WENDREL_SOAK_CODEC"));
    return only.value_or(number % 2 == 0 ? wire::VideoCodec::av1 : wire::VideoCodec::hevc);
}

test::SessionOptions optionsFor(int number) {
    test::SessionOptions options{.hello = test::sessionHello(codecFor(number))};
    if (number % 4 >= 2) options.hello.display = {"screen", "", 1920, 1080, 1};
    if (number % 8 >= 4) options.link = {.loss = 0.03, .jitter = 4ms, .seed = static_cast<std::uint32_t>(number)};
    return options;
}

struct Sample {
    int session;
    wire::VideoCodec codec;
    double megabytes;
};

// In MB per session: the median of the slopes between pairs of samples taken after sessions of one codec. Just after
// a session the host holds tens of MB more or less, depending on its codec, and the median passes over the moments
// when it happens to hold more than usual.
double growthPerSession(const std::vector<Sample>& samples) {
    std::vector<double> slopes;
    for (auto first = samples.begin(); first != samples.end(); ++first) {
        for (auto second = first + 1; second != samples.end(); ++second) {
            if (second->codec != first->codec) continue;
            slopes.push_back((second->megabytes - first->megabytes) / (second->session - first->session));
        }
    }
    return slopes.empty() ? 0 : median(std::move(slopes));
}

class Soak {
public:
    struct Footprint {
        double descriptors, threads, megabytes;
    };

    bool runSession(int number) try {
        test::Viewer viewer;
        test::SessionOptions options = optionsFor(number);
        options.onFrame = viewer.input();
        test::SessionClient client(*loop_, HostProcess::endpoint, device_, options);
        if (number >= warmUpSessions && number % 7 == 0) return true;

        client.startMedia();
        client.report({.playAudio = true, .microphoneAllowed = true});
        // Each time, since the host's window may have taken the focus.
        painter_.answerKeyPresses();
        const std::size_t presses = painter_.keyPressTimes().size();
        client.send(test::textInput("a"));
        bool heard = false;
        const bool worked = test::waitUntil([&] {
            for (const Bytes& packet : microphone_.encode({test::soundRate, 1, test::tone(440, 5ms)}))
                client.sendMicrophone(packet);
            heard = heard || !client.takeAudio().byDatagram.empty();
            return heard && viewer.shows(0.01, 0.01, test::Painter::keyMarkColor(presses + 1));
        });
        if (!worked) throw std::runtime_error(heard ? "the key did not show" : "there was no sound");
        if (number % 3 == 0) client.control().wire()->send(wire::PacketKind::sessionEnd);
        if (number % 3 == 1) client.closeMediaConnection();
        return true;
    } catch (const std::exception& error) {
        std::cerr << "Session " << number << " failed: " << error.what() << '\n';
        return false;
    }

    Footprint footprintAtRest() {
        std::this_thread::sleep_for(2s);
        return {static_cast<double>(host_.descriptors()), static_cast<double>(host_.threads()),
                host_.residentMegabytes()};
    }

    double residentMegabytes() { return host_.residentMegabytes(); }
    bool quit() { return host_.quit() == 0; }

private:
    std::shared_ptr<EventLoop> loop_ = std::make_shared<EventLoop>();
    test::AudioServerProcess drivers_;
    identity::DeviceCredential device_ = test::plantDevice();
    HostProcess host_;
    test::Painter painter_;
    test::Recorder listener_;
    audio::AudioStreamEncoder microphone_{1, true};
};

int runSoak() {
    const Seconds length(parseInteger<int>(environmentValue("WENDREL_SOAK_SECONDS")).value_or(defaultSeconds));
    Soak soak;
    int sessions = 0;
    int failures = 0;
    while (sessions < warmUpSessions) failures += !soak.runSession(sessions++);
    const Soak::Footprint before = soak.footprintAtRest();
    std::vector<Sample> samples;
    for (const Uptime end = systemUptime() + length; systemUptime() < end; ++sessions) {
        failures += !soak.runSession(sessions);
        samples.push_back({sessions, codecFor(sessions), soak.residentMegabytes()});
    }
    const Soak::Footprint after = soak.footprintAtRest();
    failures += !soak.quit();

    const double growthPer100Sessions = 100 * growthPerSession(samples);
    report("soak.sessions", sessions);
    report("soak.failures", failures);
    report("soak.descriptor_growth", after.descriptors - before.descriptors);
    report("soak.thread_growth", after.threads - before.threads);
    report("soak.rss_growth_mb", after.megabytes - before.megabytes);
    report("soak.rss_growth_mb_per_100_sessions", growthPer100Sessions);
    if (growthPer100Sessions > mostMegabytesPer100Sessions) {
        std::cerr << "Once warm, the host grew by " << growthPer100Sessions << " MB per 100 sessions, more than "
                  << mostMegabytesPer100Sessions << ".\n";
        return EXIT_FAILURE;
    }
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

int runThenRest(int sessions) {
    constexpr Seconds restingTime = platform::keptEncoderLifetime + 10s;
    Soak soak;
    int failures = 0;
    for (int number = 0; number < sessions; ++number) failures += !soak.runSession(number);
    report("soak.rss_after_sessions_mb", soak.residentMegabytes());
    std::this_thread::sleep_for(restingTime);
    report("soak.rss_at_rest_mb", soak.residentMegabytes());
    failures += !soak.quit();
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace
}  // namespace wendrel::bench

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    if (const auto sessions = wendrel::parseInteger<int>(wendrel::environmentValue("WENDREL_SOAK_SESSIONS"))) {
        return wendrel::bench::runThenRest(*sessions);
    }
    return wendrel::bench::runSoak();
}
